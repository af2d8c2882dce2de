#!/usr/bin/env python3
"""Call signalling and broadcast-room benchmark for quarn-service.

1. N concurrent call set-ups between paired users: initiate, offer, the callee's incoming check,
   poll, answer, two candidates each way, and the caller's poll that sees the answer. Reports
   p50/p95 of the whole set-up, and the same number of direct-message sends made in the same run
   with the same concurrency as the reference (one set-up is 11 requests, a send is one).
2. One broadcast room with V viewers receiving C chunks per second: p50/p99 delay from posting a
   chunk to each viewer's "chunk" event, and the instance's CPU over the run.

Usage: social.py PORT PID --calls N --viewers V --chunks-per-second C --seconds S
Prints one JSON object with the figures."""
import argparse
import asyncio
import json
import os
import statistics
import time

from streams import sign_in


class Client:
    """One keep-alive HTTP/1.1 connection."""

    def __init__(self, port, token=None):
        self.port, self.token = port, token
        self.reader = self.writer = None

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        return self

    async def call(self, method, target, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        if self.token:
            head += f"Authorization: Bearer {self.token}\r\n"
        if method == "POST":
            head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
        self.writer.write(head.encode() + b"\r\n" + data)
        await self.writer.drain()
        status = int((await self.reader.readline()).split()[1])
        length = 0
        while True:
            line = await self.reader.readline()
            if line in (b"\r\n", b""):
                break
            name, _, value = line.decode().partition(":")
            if name.lower() == "content-length":
                length = int(value.strip())
        payload = await self.reader.readexactly(length) if length else b""
        return status, (json.loads(payload) if payload else None)

    def close(self):
        if self.writer:
            self.writer.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))] if values else None


def candidate(n):
    return {"candidate": f"candidate:{n} 1 udp 2122260223 127.0.0.1 {50000 + n} typ host",
            "sdpMid": "0", "sdpMLineIndex": 0, "usernameFragment": "bench"}


async def call_setups(port, n):
    pairs = []
    for i in range(n):
        a, b = f"bench-caller-{i}", f"bench-callee-{i}"
        ta, tb = await sign_in(port, a), await sign_in(port, b)
        ca, cb = await Client(port, ta).open(), await Client(port, tb).open()
        await ca.call("POST", "/api/pair", {"partner": b, "action": "start"})
        await cb.call("POST", "/api/pair", {"partner": a, "action": "start"})
        pairs.append((a, b, ca, cb))
    sdp = "v=0\r\n" + "a=fingerprint:sha-256 " + "AB:" * 31 + "AB\r\n" * 20

    async def one(a, b, ca, cb):
        t0 = time.monotonic()
        _, r = await ca.call("POST", "/api/call/signal", {"action": "initiate", "to": b})
        call = r["callId"]
        await ca.call("POST", "/api/call/signal", {"action": "offer", "callId": call, "sdp": sdp})
        while True:
            _, r = await cb.call("GET", f"/api/call/signal?handle={b}")
            if r.get("incoming"):
                break
        _, r = await cb.call("POST", "/api/call/signal", {"action": "poll", "callId": call})
        assert r["offer_sdp"]
        await cb.call("POST", "/api/call/signal", {"action": "answer", "callId": call, "sdp": sdp})
        for k in range(2):
            await ca.call("POST", "/api/call/signal", {"action": "candidate", "callId": call, "candidate": candidate(k)})
            await cb.call("POST", "/api/call/signal", {"action": "candidate", "callId": call,
                                                       "candidate": candidate(10 + k)})
        _, r = await ca.call("POST", "/api/call/signal", {"action": "poll", "callId": call})
        assert r["status"] == "answered" and r["answer_sdp"] and len(r["remote_candidates"]) == 2
        return time.monotonic() - t0

    async def send(a, b, ca, _cb):
        t0 = time.monotonic()
        status, _ = await ca.call("POST", "/api/messages", {"to": b, "body": "reference"})
        assert status == 201
        return time.monotonic() - t0

    setups = await asyncio.gather(*(one(*p) for p in pairs))
    sends = await asyncio.gather(*(send(*p) for p in pairs))
    for _, _, ca, cb in pairs:
        ca.close()
        cb.close()
    return setups, sends


async def watch_room(port, pid, viewers, rate, seconds):
    host = await sign_in(port, "bench-broadcaster")
    c = await Client(port, host).open()
    await c.call("POST", "/api/presence", {"workingOn": "benchmarking"})
    _, r = await c.call("POST", "/api/watch", {"action": "start"})
    room = r["roomId"]
    delays, errors = [], 0
    ready = asyncio.Event()
    opened = 0

    async def viewer():
        nonlocal opened, errors
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(f"GET /api/watch/stream?room={room} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        await writer.drain()
        if b" 200 " not in await reader.readline():
            errors += 1
            return
        opened += 1
        if opened == viewers:
            ready.set()
        event = None
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                if line.startswith(b"event: "):
                    event = line[7:].strip()
                elif line.startswith(b"data: ") and event == b"chunk":
                    sent = json.loads(json.loads(line[6:])["content"])
                    delays.append(time.monotonic() - sent)
                elif event == b"end" and line == b"\n":
                    return
        finally:
            writer.close()

    tasks = [asyncio.create_task(viewer()) for _ in range(viewers)]
    await asyncio.wait_for(ready.wait(), 60)
    await asyncio.sleep(0.5)
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    posted = 0
    for i in range(int(rate * seconds)):
        due = t0 + i / rate
        await asyncio.sleep(max(0, due - time.monotonic()))
        status, _ = await c.call("POST", "/api/watch",
                                 {"action": "chunk", "roomId": room, "content": json.dumps(time.monotonic())})
        posted += status == 200
    await asyncio.sleep(1.0)
    cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)
    await c.call("POST", "/api/watch", {"action": "stop"})
    await asyncio.wait(tasks, timeout=10)
    c.close()
    return delays, posted, errors, cpu


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("--calls", type=int, default=200)
    p.add_argument("--viewers", type=int, default=1000)
    p.add_argument("--chunks-per-second", type=float, default=10)
    p.add_argument("--seconds", type=float, default=5)
    a = p.parse_args()
    setups, sends = await call_setups(a.port, a.calls)
    delays, posted, errors, cpu = await watch_room(a.port, a.pid, a.viewers, a.chunks_per_second, a.seconds)
    ms = lambda v: None if v is None else round(v * 1000, 1)
    print(json.dumps({
        "calls": a.calls,
        "setup_p50_ms": ms(statistics.median(setups)), "setup_p95_ms": ms(percentile(setups, 95)),
        "send_p50_ms": ms(statistics.median(sends)), "send_p95_ms": ms(percentile(sends, 95)),
        "viewers": a.viewers, "chunks_posted": posted, "chunk_deliveries": len(delays),
        "expected_deliveries": posted * a.viewers, "viewer_errors": errors,
        "chunk_p50_ms": ms(percentile(delays, 50)), "chunk_p99_ms": ms(percentile(delays, 99)),
        "instance_cpu_percent": round(cpu * 100, 1),
    }))


asyncio.run(main())
