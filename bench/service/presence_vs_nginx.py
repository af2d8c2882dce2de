#!/usr/bin/env python3
"""GET /api/v2/presence beside nginx sending the same bytes from files: the full list as JSON and
gzip-compressed, and one shared change list (`?since=` a version from before some users published
again). Both servers get the same requests (same headers, same connections) in rounds that alternate
which goes first; prints each body's median requests/s, the ratio's spread over the rounds and the
median p99 as one JSON object.

  presence_vs_nginx.py setup PORT --users N --changed K --out DIR    sign in, publish, save the three
                                                                     bodies in DIR (prints the reads)
  presence_vs_nginx.py measure PORT NGINX_PORT --reads FILE --seconds S --rounds R

nginx serves DIR/<name> at /<name>/api/v2/presence (see run.sh), the gzip one labelled as such."""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from presence_churn import body_for, publish, sign_in  # noqa: E402

BODIES = ("identity", "gzip", "delta")


def get(port, target, headers):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("GET", target, headers=headers)
    r = c.getresponse()
    return r.status, r.read()


def settled_version(port, token, before):
    """The list's version once the board has taken in the publishes after `before`."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        status, body = get(port, "/api/v2/presence", {"Authorization": f"Bearer {token}"})
        version = json.loads(body)["version"] if status == 200 else before
        if version != before:
            return version
        time.sleep(0.2)
    sys.exit("the presence list never took in the second publishes")


def setup(a):
    c = http.client.HTTPConnection("127.0.0.1", a.port)
    tokens = []
    for i in range(a.users):
        tokens.append(sign_in(c, f"builder-{i}"))
        publish(c, tokens[-1], body_for(i))
    token = tokens[-1]
    auth = {"Authorization": f"Bearer {token}"}
    first = settled_version(a.port, token, None)
    # Some of them publish again: the answer to `since` the version before is a shared change list.
    for i in range(a.changed):
        publish(c, tokens[i], body_for(i, beat=1))
    settled_version(a.port, token, first)
    reads = {
        "identity": {"target": "/api/v2/presence", "headers": auth},
        "gzip": {"target": "/api/v2/presence", "headers": {**auth, "Accept-Encoding": "gzip"}},
        "delta": {"target": f"/api/v2/presence?since={first}", "headers": auth},
    }
    for name, read in reads.items():
        status, body = get(a.port, read["target"], read["headers"])
        if status != 200:
            sys.exit(f"{name}: status {status}")
        read["bytes"] = len(body)
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(body)
    if json.loads(open(os.path.join(a.out, "delta"), "rb").read()).get("full") is not False:
        sys.exit("the change list came back as the whole list")
    print(json.dumps(reads))


def wrk(port, target, headers, seconds):
    """Requests/s and p99 (ms) of one wrk run."""
    args = ["wrk", "-t2", "-c64", f"-d{seconds}s", "--latency"]
    for name, value in headers.items():
        args += ["-H", f"{name}: {value}"]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}{target}"], capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out).groups()
    return rate, float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def measure(a):
    reads = json.load(open(a.reads))
    runs = {name: {"service": [], "nginx": []} for name in BODIES}
    for name in BODIES:  # warm both
        wrk(a.port, reads[name]["target"], reads[name]["headers"], 1)
        wrk(a.nginx_port, f"/{name}/api/v2/presence", reads[name]["headers"], 1)
    for round_ in range(a.rounds):
        for name in BODIES:
            read = reads[name]
            order = ["service", "nginx"] if round_ % 2 == 0 else ["nginx", "service"]
            for server in order:
                port, target = (a.port, read["target"]) if server == "service" else (
                    a.nginx_port, f"/{name}/api/v2/presence")
                runs[name][server].append(wrk(port, target, read["headers"], a.seconds))
    result = {"rounds": a.rounds, "seconds": a.seconds}
    for name in BODIES:
        service, nginx = runs[name]["service"], runs[name]["nginx"]
        ratios = [s[0] / n[0] for s, n in zip(service, nginx)]
        result[name] = {
            "bytes": reads[name]["bytes"],
            "service_rps": round(statistics.median(r for r, _ in service), 1),
            "nginx_rps": round(statistics.median(r for r, _ in nginx), 1),
            "ratio": round(statistics.median(ratios), 3),
            "ratio_spread": [round(min(ratios), 3), round(max(ratios), 3)],
            "service_p99_ms": round(statistics.median(p for _, p in service), 2),
            "nginx_p99_ms": round(statistics.median(p for _, p in nginx), 2),
        }
    print(json.dumps(result))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("setup")
    s.add_argument("port", type=int)
    s.add_argument("--users", type=int, default=1000)
    s.add_argument("--changed", type=int, default=100)
    s.add_argument("--out", required=True)
    m = sub.add_parser("measure")
    m.add_argument("port", type=int)
    m.add_argument("nginx_port", type=int)
    m.add_argument("--reads", required=True)
    m.add_argument("--seconds", type=int, default=10)
    m.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    setup(a) if a.command == "setup" else measure(a)


if __name__ == "__main__":
    main()
