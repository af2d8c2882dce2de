#!/usr/bin/env python3
"""Many people online: N users signed in, each with an idle message stream, each publishing presence
every 300 s, and N clients reading the presence list at the app's cadence (every 6 s) with
If-None-Match and gzip, or (--deltas) as the app reads it: only what changed since the version it
holds. Measures the server's CPU (all its processes), the p50/p99 read latency and the bytes sent per
client per minute, and prints them as one JSON object.

  online.py setup PORT --users N --gzip-out FILE     sign in, publish, save the gzip list (prints a token)
  online.py measure PORT PIDS --users N --seconds S --token T [--streams] [--publish] [--no-revalidate]
  online.py measure PORT PIDS --users N --seconds S --token T --deltas [--streams] [--publish] [--delta-out FILE]

`measure` runs against the service (with --publish: the users' publishing goes on meanwhile) or
against a reference server serving a saved answer (PIDS: comma-separated processes to count).
--delta-out saves one delta answer of the run, gzip-compressed, for the reference to serve."""
import argparse
import asyncio
import gzip
import json
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from presence_churn import body_for as presence_of  # noqa: E402
from streams import open_stream, request, sign_in  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from quarn_http import Http, percentile  # noqa: E402

CADENCE_S = 6.0
PUBLISH_EVERY_S = 300.0
MAX_CONNECTIONS = 400
HERE = os.path.dirname(os.path.abspath(__file__))


def tokens_path(port):
    return f"/tmp/quarn-bench-online-{port}.json"


async def setup(a):
    sem = asyncio.Semaphore(64)
    tokens = [None] * a.users

    async def one(i):
        async with sem:
            tokens[i] = await sign_in(a.port, f"online-{i}")
            reader, writer = await asyncio.open_connection("127.0.0.1", a.port)
            status, _, _ = await request(reader, writer, "POST", "/api/presence", presence_of(i), tokens[i])
            writer.close()
            if status != 200:
                raise RuntimeError(f"publish answered {status}")

    await asyncio.gather(*(one(i) for i in range(a.users)))
    with open(tokens_path(a.port), "w") as f:
        json.dump(tokens, f)
    gz = subprocess.run(["curl", "-sf", "-H", f"Authorization: Bearer {tokens[0]}", "-H", "Accept-Encoding: gzip",
                         "-o", a.gzip_out, f"http://127.0.0.1:{a.port}/api/v2/presence"])
    if gz.returncode != 0:
        raise RuntimeError("could not read the list")
    print(tokens[0])


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def descendants(pids):
    """The processes and their children (nginx's workers)."""
    out = set(pids)
    for pid in pids:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                out.update(int(c) for c in f.read().split())
        except OSError:
            pass
    return sorted(out)


async def hold_streams(port, tokens, opened):
    sem = asyncio.Semaphore(128)

    async def one(token):
        async with sem:
            opened.append(await open_stream(port, token))

    await asyncio.gather(*(one(t) for t in tokens))


async def publish_forever(port, tokens, stop, counts):
    """Each user publishes every 300 s on average: users/300 publishes a second, spread evenly."""
    rate = len(tokens) / PUBLISH_EVERY_S
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    start = time.monotonic()
    n = 0
    while not stop.is_set():
        wait = start + n / rate - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        i = random.randrange(len(tokens))
        status, _, _ = await request(reader, writer, "POST", "/api/presence", presence_of(i, n), tokens[i])
        counts[status] = counts.get(status, 0) + 1
        n += 1
    writer.close()


def run_wrk(port, users, seconds, token, revalidate):
    connections = min(users, MAX_CONNECTIONS)
    env = dict(os.environ, BENCH_TOKEN=token, BENCH_REVALIDATE="1" if revalidate else "0",
               BENCH_DELAY_MS=str(int(CADENCE_S * 1000 * connections / users)), BENCH_CADENCE_S=str(int(CADENCE_S)))
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
                          "-s", os.path.join(HERE, "online_reader.lua"), f"http://127.0.0.1:{port}/api/v2/presence"],
                         capture_output=True, text=True, env=env).stdout
    m = re.search(r"BENCH (.*)", out)
    if not m:
        raise RuntimeError("wrk said: " + out)
    return {k: int(v) for k, v in (kv.split("=") for kv in m.group(1).split())}


async def read_deltas(port, users, seconds, token, delta_out):
    """`users` clients, each reading every 6 s the changes since the version its last read gave it,
    over a shared pool of connections; all start from the version of one whole read."""
    pool = asyncio.Queue()
    for _ in range(min(users, MAX_CONNECTIONS)):
        pool.put_nowait(Http("127.0.0.1", port))
    latencies, stats = [], {"bytes": 0, "delta": 0, "full": 0, "errors": 0}
    saved = [False]

    async def read(since):
        conn = await pool.get()
        try:
            target = "/api/v2/presence" + ("" if since is None else "?since=" + since)
            started = time.monotonic()
            status, body, wire = await conn.request("GET", target, token=token, gzip_ok=True)
            latencies.append((time.monotonic() - started) * 1000)
        finally:
            pool.put_nowait(conn)
        if status != 200:
            stats["errors"] += 1
            return since
        stats["bytes"] += wire
        at = body.rfind(b'"version":"')
        version = body[at + 11:body.index(b'"', at + 11)].decode() if at >= 0 else since
        partial = b'"full":false' in body[:64] or b'"full":false' in body[-200:]
        stats["delta" if partial else "full"] += 1
        if partial and delta_out and not saved[0] and b'"active":[{' in body:
            saved[0] = True
            with open(delta_out, "wb") as f:
                f.write(gzip.compress(body))
        return version

    seed = await read(None)
    latencies.clear()
    stats.update(bytes=0, delta=0, full=0)
    stop = time.monotonic() + seconds

    async def client():
        version = seed
        await asyncio.sleep(random.random() * CADENCE_S)
        while time.monotonic() < stop:
            began = time.monotonic()
            version = await read(version)
            await asyncio.sleep(max(0.0, CADENCE_S - (time.monotonic() - began)))

    started = time.monotonic()
    await asyncio.gather(*(client() for _ in range(users)))
    elapsed = time.monotonic() - started
    while not pool.empty():
        pool.get_nowait().close()
    return {"requests": len(latencies), "bytes": stats["bytes"], "duration_us": int(elapsed * 1e6),
            "p50_us": int((percentile(latencies, 50) or 0) * 1000), "p99_us": int((percentile(latencies, 99) or 0) * 1000),
            "not_modified": 0, "full": stats["full"], "delta": stats["delta"], "errors": stats["errors"]}


async def measure(a):
    pids = descendants([int(p) for p in a.pids.split(",")])
    tokens = []
    opened = []
    stop = asyncio.Event()
    counts = {}
    publisher = None
    # Every run against the service holds a stream per user, quiet or publishing, so the two do the
    # same work but for the publishing; a reference server has no streams to hold.
    if a.streams or a.publish:
        with open(tokens_path(a.port)) as f:
            tokens = json.load(f)
        await hold_streams(a.port, tokens, opened)
    if a.publish:
        publisher = asyncio.create_task(publish_forever(a.port, tokens, stop, counts))
    await asyncio.sleep(1)
    before, t0 = cpu_ticks(pids), time.monotonic()
    if a.deltas:
        result = await read_deltas(a.port, a.users, a.seconds, a.token, a.delta_out)
    else:
        result = await asyncio.to_thread(run_wrk, a.port, a.users, a.seconds, a.token, not a.no_revalidate)
    used, elapsed = cpu_ticks(pids) - before, time.monotonic() - t0
    stop.set()
    if publisher:
        await publisher
    for _, writer in opened:
        writer.close()
    seconds = result["duration_us"] / 1e6
    print(json.dumps({
        "users": a.users, "streams": len(opened),
        "reads_per_second": round(result["requests"] / seconds, 1),
        "cpu_percent": round(100 * used / os.sysconf("SC_CLK_TCK") / elapsed, 1),
        "p50_ms": round(result["p50_us"] / 1000, 1), "p99_ms": round(result["p99_us"] / 1000, 1),
        "bytes_per_client_minute": round(result["bytes"] / seconds * 60 / a.users),
        "not_modified": result["not_modified"], "full": result["full"], "delta": result.get("delta", 0),
        "errors": result["errors"],
        "publishes": counts}))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("setup")
    s.add_argument("port", type=int)
    s.add_argument("--users", type=int, required=True)
    s.add_argument("--gzip-out", required=True)
    m = sub.add_parser("measure")
    m.add_argument("port", type=int)
    m.add_argument("pids")
    m.add_argument("--users", type=int, required=True)
    m.add_argument("--seconds", type=int, default=30)
    m.add_argument("--token", default="")
    m.add_argument("--publish", action="store_true", help="the users publish meanwhile (holds their streams too)")
    m.add_argument("--streams", action="store_true", help="hold each user's message stream meanwhile")
    m.add_argument("--no-revalidate", action="store_true")
    m.add_argument("--deltas", action="store_true", help="read as the app does: changes since the version held")
    m.add_argument("--delta-out", default="", help="save one delta answer (gzip) for the reference")
    a = p.parse_args()
    asyncio.run(setup(a) if a.mode == "setup" else measure(a))


if __name__ == "__main__":
    main()
