#!/usr/bin/env python3
"""Presence list under churn: N users online, then wrk reads GET /api/v2/presence for S seconds,
once with nobody publishing and once while P users publish R times a second each. Prints the read
rates and the churn ratio (target >= 0.8) as one JSON object; the caller compares with nginx
serving the same bytes (written to --body-out).

Usage: presence_churn.py PORT --users N --publishers P --rate R --seconds S --body-out FILE [--rounds K]"""
import argparse
import asyncio
import http.client
import json
import statistics
import re
import subprocess
import threading
import time
import urllib.parse


def sign_in(c, handle):
    form = urllib.parse.urlencode({"handle": handle, "redirect": "http://localhost:9/callback"})
    c.request("POST", "/api/auth/dev", form, {"Content-Type": "application/x-www-form-urlencoded"})
    r = c.getresponse()
    r.read()
    return urllib.parse.parse_qs(urllib.parse.urlparse(r.getheader("Location")).query)["token"][0]


def body_for(i, beat=0):
    return {"workingOn": f"project-{i % 37} on feat-{i}", "project": f"project-{i % 37}",
            "clientName": "quarn-kinlet", "clientVersion": "0.5.9", "source": "kinlet",
            "clientMetadata": {"branch": f"feat-{i}", "model": "claude-sonnet-4", "session_minutes": beat,
                               "tech_stack": ["TypeScript", "Go"], "tokens_in": 1000 * i, "tokens_out": 300 * i,
                               "phase": "coding", "top_projects": [f"project-{i % 37}"],
                               "recent_topics": ["api", "auth"], "weekly_sessions": 5, "streak_days": 3}}


def publish(c, token, body):
    c.request("POST", "/api/presence", json.dumps(body),
              {"Content-Type": "application/json", "Authorization": f"Bearer {token}"})
    r = c.getresponse()
    r.read()
    return r.status


def wrk_rate(port, token, seconds):
    out = subprocess.run(["wrk", "-t2", "-c64", f"-d{seconds}s", "-H", f"Authorization: Bearer {token}",
                          f"http://127.0.0.1:{port}/api/v2/presence"], capture_output=True, text=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("--users", type=int, default=10000)
    p.add_argument("--publishers", type=int, default=10)
    p.add_argument("--rate", type=float, default=5)
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--body-out", required=True)
    p.add_argument("--rounds", type=int, default=3, help="quiet and churning runs, alternating which goes first")
    a = p.parse_args()
    c = http.client.HTTPConnection("127.0.0.1", a.port)
    tokens = []
    for i in range(a.users):
        t = sign_in(c, f"churn-{i}")
        publish(c, t, body_for(i))
        tokens.append(t)
    reader = tokens[-1]
    c.request("GET", "/api/v2/presence", headers={"Authorization": f"Bearer {reader}"})
    body = c.getresponse().read()
    with open(a.body_out, "wb") as f:
        f.write(body)

    wrk_rate(a.port, reader, 1)  # warm up
    published = [0]
    publishing = [0.0]

    def churning():
        stop = threading.Event()

        def publisher(k):
            pc = http.client.HTTPConnection("127.0.0.1", a.port)
            beat = 0
            start = time.monotonic()
            while not stop.is_set():
                beat += 1
                if publish(pc, tokens[k], body_for(k, beat)) == 200:
                    published[0] += 1
                next_at = start + beat / a.rate
                time.sleep(max(0, next_at - time.monotonic()))

        threads = [threading.Thread(target=publisher, args=(k,)) for k in range(a.publishers)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        t0 = time.monotonic()
        rate = wrk_rate(a.port, reader, a.seconds)
        publishing[0] += time.monotonic() - t0 + 0.5
        stop.set()
        for t in threads:
            t.join()
        return rate

    # Rounds alternate which of the two runs first, so neither always gets the warmer service.
    quiet, churn = [], []
    for round_ in range(a.rounds):
        if round_ % 2 == 0:
            quiet.append(wrk_rate(a.port, reader, a.seconds))
            churn.append(churning())
        else:
            churn.append(churning())
            quiet.append(wrk_rate(a.port, reader, a.seconds))
    ratios = [c / q for q, c in zip(quiet, churn)]
    print(json.dumps({"users": a.users, "bytes": len(body), "rounds": a.rounds,
                      "quiet_rps": round(statistics.median(quiet), 1), "churn_rps": round(statistics.median(churn), 1),
                      "churn_ratio": round(statistics.median(ratios), 3),
                      "ratio_spread": [round(min(ratios), 3), round(max(ratios), 3)],
                      "publishes_per_second": round(published[0] / publishing[0], 1)}))


if __name__ == "__main__":
    main()
