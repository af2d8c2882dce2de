#!/usr/bin/env python3
"""Event-stream benchmark for quarn-service: memory per idle stream and the delay from
POST /api/messages to the recipient's "message" event at a fixed message rate.

Usage: streams.py PORT PID --streams N --rate R --seconds S --receivers K
Prints one JSON object with the figures."""
import argparse
import asyncio
import json
import time
import urllib.parse


async def request(reader, writer, method, target, body=None, token=None):
    data = b"" if body is None else json.dumps(body).encode()
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    if body is not None or method == "POST":
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    writer.write(head.encode() + b"\r\n" + data)
    await writer.drain()
    status_line = await reader.readline()
    status = int(status_line.split()[1])
    length = 0
    location = ""
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode().partition(":")
        if name.lower() == "content-length":
            length = int(value.strip())
        if name.lower() == "location":
            location = value.strip()
    payload = await reader.readexactly(length) if length else b""
    return status, payload, location


async def sign_in(port, handle):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    form = urllib.parse.urlencode({"handle": handle, "redirect": "http://localhost:9/callback"})
    writer.write(
        (f"POST /api/auth/dev HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         f"Content-Length: {len(form)}\r\nConnection: close\r\n\r\n{form}").encode())
    await writer.drain()
    text = (await reader.read()).decode()
    writer.close()
    location = [l for l in text.split("\r\n") if l.lower().startswith("location:")][0]
    query = urllib.parse.parse_qs(urllib.parse.urlparse(location.split(":", 1)[1].strip()).query)
    return query["token"][0]


async def open_stream(port, token):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(f"GET /api/v2/messages/stream?token={token} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    await writer.drain()
    status = await reader.readline()
    if b" 200 " not in status:
        raise RuntimeError(f"stream refused: {status!r}")
    while (await reader.readline()) not in (b"\r\n", b""):
        pass
    return reader, writer


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("--streams", type=int, default=10000)
    p.add_argument("--rate", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--receivers", type=int, default=50)
    p.add_argument("--senders", type=int, default=8)
    a = p.parse_args()

    idle_token = await sign_in(a.port, "bench-idle")
    sender_token = await sign_in(a.port, "bench-sender")
    receivers = [f"bench-recv-{i}" for i in range(a.receivers)]
    receiver_tokens = [await sign_in(a.port, h) for h in receivers]

    # Memory per idle stream: RSS growth over opening them, after a warm-up batch.
    sem = asyncio.Semaphore(256)
    idle = []

    async def open_one():
        async with sem:
            idle.append(await open_stream(a.port, idle_token))

    await asyncio.gather(*(open_one() for _ in range(min(200, a.streams))))
    await asyncio.sleep(0.5)
    before = rss_kb(a.pid)
    opened_before = len(idle)
    t0 = time.monotonic()
    await asyncio.gather(*(open_one() for _ in range(a.streams - opened_before)))
    open_seconds = time.monotonic() - t0
    await asyncio.sleep(1.0)
    after = rss_kb(a.pid)
    per_stream_kb = (after - before) / max(1, len(idle) - opened_before)

    # Latency: messages at a fixed rate to receivers with one stream each.
    sent_at = {}
    arrived = {}
    delays = []
    streams = [await open_stream(a.port, t) for t in receiver_tokens]

    async def listen(reader):
        event = None
        while True:
            line = await reader.readline()
            if not line:
                return
            if line.startswith(b"event: "):
                event = line[7:].strip()
            elif line.startswith(b"data: ") and event == b"message":
                mid = json.loads(line[6:])["id"]
                now = time.monotonic()
                start = sent_at.pop(mid, None)
                if start is not None:
                    delays.append(now - start)
                else:
                    arrived[mid] = now  # before the POST's answer was read

    listeners = [asyncio.create_task(listen(r)) for r, _ in streams]
    total = int(a.rate * a.seconds)
    per_sender = total // a.senders
    interval = a.senders / a.rate
    errors = 0

    async def sender(k):
        nonlocal errors
        reader, writer = await asyncio.open_connection("127.0.0.1", a.port)
        start = time.monotonic()
        for i in range(per_sender):
            due = start + i * interval
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            to = receivers[(k * per_sender + i) % len(receivers)]
            t = time.monotonic()
            status, payload, _ = await request(reader, writer, "POST", "/api/messages",
                                               {"to": to, "body": f"bench {k}/{i}"}, sender_token)
            if status != 201:
                errors += 1
                continue
            mid = json.loads(payload)["message"]["id"]
            if mid in arrived:
                delays.append(arrived.pop(mid) - t)
            else:
                sent_at[mid] = t
        writer.close()

    t0 = time.monotonic()
    await asyncio.gather(*(sender(k) for k in range(a.senders)))
    send_seconds = time.monotonic() - t0
    deadline = time.monotonic() + 5
    while sent_at and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    for t in listeners:
        t.cancel()
    delays.sort()

    def pct(q):
        return round(delays[min(len(delays) - 1, int(q * len(delays)))] * 1000, 2) if delays else None

    print(json.dumps({
        "idle_streams": len(idle),
        "open_seconds": round(open_seconds, 2),
        "rss_kb_before": before,
        "rss_kb_after": after,
        "kb_per_stream": round(per_stream_kb, 2),
        "messages": total,
        "achieved_rate": round(total / send_seconds, 1),
        "errors": errors,
        "delivered": len(delays),
        "p50_ms": pct(0.50),
        "p99_ms": pct(0.99),
        "max_ms": round(delays[-1] * 1000, 2) if delays else None,
    }))
    for _, w in idle + streams:
        w.close()


if __name__ == "__main__":
    asyncio.run(main())
