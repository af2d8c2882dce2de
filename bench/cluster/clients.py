#!/usr/bin/env python3
"""Simulated app clients against a load-balanced quarn-service: each holds a message stream (resuming
with Last-Event-ID after a drop), reads presence every 6 s as versioned deltas (`since=`, gzip), and
publishes every 300 s; meanwhile some send direct messages, pair requests (declined) and calls
(cancelled), and every event they cause is checked at its recipient: exactly once, in order.

  clients.py ADDRESS --clients N --seconds S [--kill-at T --kill-cmd CMD --restart-cmd CMD]

ADDRESS is host:port of the balancer. --kill-cmd runs at T seconds into the run (e.g. a SIGKILL of one
instance) and --restart-cmd a few seconds later. Prints one JSON object with the figures."""
import argparse
import asyncio
import json
import os
import random
import subprocess
import sys
import time
import urllib.parse
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from quarn_http import Http, percentile, sign_in, stream_lines  # noqa: E402

CADENCE_S = 6.0
PUBLISH_EVERY_S = 300.0
READ_CONNECTIONS = 128  # reads share a pool of connections; streams are one per client


class Run:
    def __init__(self, a):
        self.a = a
        self.host, port = a.address.rsplit(":", 1)
        self.port = int(port)
        self.handles = [f"c{a.tag}-{i}" for i in range(a.clients)]
        self.tokens = {}
        self.stop = asyncio.Event()
        self.done = asyncio.Event()  # streams stay until everything sent was counted
        self.pool = asyncio.Queue()
        self.read_latency = []
        self.read_bytes = 0
        self.read_errors = 0
        self.full_answers = 0
        self.delta_answers = 0
        self.published = {}  # "handle pub-n" -> publish time
        self.staleness = []  # per reader: publish -> first read that shows it
        self.expected = {}  # recipient -> list of event keys, in the order sent
        self.received = {}  # recipient -> list of event keys, in the order received
        self.reconnects = 0
        self.stream_refusals = 0
        self.refusal_lines = set()  # the status lines of refused streams, to say why

    # --- presence -------------------------------------------------------------------------------

    async def read_presence(self, since):
        conn = await self.pool.get()
        try:
            query = "" if since is None else "?since=" + urllib.parse.quote(since)
            token = self.tokens[self.handles[0]]
            started = time.monotonic()
            status, body, wire = await conn.request("GET", "/api/v2/presence" + query, token=token, gzip_ok=True)
            elapsed = time.monotonic() - started
        finally:
            self.pool.put_nowait(conn)
        if status != 200:
            self.read_errors += 1
            return None
        self.read_latency.append(elapsed * 1000)
        self.read_bytes += wire
        return json.loads(body)

    async def reader(self, handle, version):
        await asyncio.sleep(random.random() * CADENCE_S)
        while not self.stop.is_set():
            began = time.monotonic()
            answer = await self.read_presence(version)
            if answer is not None:
                version = answer.get("version", version)
                if answer.get("full") is False:
                    self.delta_answers += 1
                else:
                    self.full_answers += 1
                now = time.time()
                for entry in answer.get("active", []) + answer.get("away", []):
                    key = f"{entry.get('handle')} {entry.get('workingOn', '')}"
                    at = self.published.get(key)
                    if at is not None and entry.get("handle") != handle:
                        self.staleness.append((now - at) * 1000)
            await asyncio.sleep(max(0.0, CADENCE_S - (time.monotonic() - began)))

    async def publisher(self):
        conn = Http(self.host, self.port)
        rate = len(self.handles) / PUBLISH_EVERY_S
        start, n = time.monotonic(), 0
        while not self.stop.is_set():
            wait = start + n / rate - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            handle = random.choice(self.handles)
            text = f"pub-{n}"
            self.published[f"{handle} {text}"] = time.time()
            await conn.request("POST", "/api/presence", {"workingOn": text}, self.tokens[handle])
            n += 1
        conn.close()

    # --- events ---------------------------------------------------------------------------------

    async def stream(self, handle):
        last_id = None
        while not self.done.is_set():
            try:
                reader, writer = await asyncio.open_connection(self.host, self.port)
            except OSError:
                await asyncio.sleep(0.5)
                continue
            resume = "" if last_id is None else f"&lastEventId={last_id}"
            writer.write(f"GET /api/v2/messages/stream?token={self.tokens[handle]}{resume} HTTP/1.1\r\nHost: quarn\r\n\r\n".encode())
            try:
                await writer.drain()
                status = await reader.readline()
                if b" 200 " not in status:
                    self.stream_refusals += 1
                    self.refusal_lines.add(status.decode(errors="replace").strip())
                    raise ConnectionError("refused")
                chunked = False
                while True:
                    line = await reader.readline()
                    if line in (b"\r\n", b""):
                        break
                    if line.lower().startswith(b"transfer-encoding:") and b"chunked" in line.lower():
                        chunked = True
                kind, data, event_id = None, None, None
                async for line in stream_lines(reader, chunked):
                    if line.startswith("id:"):
                        event_id = line[3:].strip()
                    elif line.startswith("event:"):
                        kind = line[6:].strip()
                    elif line.startswith("data:"):
                        data = line[5:].strip()
                    elif line == "" and kind is not None:
                        if event_id:
                            last_id = event_id
                        self.note_event(handle, kind, data)
                        kind, data, event_id = None, None, None
                raise ConnectionError("closed")
            except (ConnectionError, OSError, asyncio.IncompleteReadError, ValueError):
                writer.close()
                if not self.done.is_set():
                    self.reconnects += 1
                    await asyncio.sleep(0.2 + random.random() * 0.5)

    def note_event(self, handle, kind, data):
        try:
            d = json.loads(data)
        except (TypeError, ValueError):
            return
        key = None
        if kind == "message":
            key = f"message {d.get('id')}"
        elif kind == "pair" and d.get("request"):
            key = f"pair-request {d.get('from')} {d.get('mode')}"
        elif kind == "pair" and d.get("declined"):
            key = f"pair-declined {d.get('from')}"
        elif kind == "call":
            key = f"call {d.get('callId')}"
        elif kind == "call_ended":
            key = f"call_ended {d.get('callId')}"
        if key is not None:
            self.received.setdefault(handle, []).append(key)

    def expect(self, recipient, key):
        self.expected.setdefault(recipient, []).append(key)

    async def sender(self, me, rate, partner, strangers):
        """One sender: direct messages, and either calls it cancels (to its pairing partner) or pair
        requests the other side declines (to people paired with nobody)."""
        conn = Http(self.host, self.port)
        token = self.tokens[me]
        n = 0
        while not self.stop.is_set():
            await asyncio.sleep(random.expovariate(rate))
            if self.stop.is_set():
                break
            n += 1
            if n % 5 != 0:
                them = random.choice(self.handles)
                if them == me:
                    continue
                status, body, _ = await conn.request("POST", "/api/messages", {"to": them, "body": f"m{n}"}, token)
                if status == 201:
                    self.expect(them, f"message {json.loads(body)['message']['id']}")
            elif partner is not None:
                status, body, _ = await conn.request("POST", "/api/call/signal", {"action": "initiate", "to": partner}, token)
                if status in (200, 201):
                    call_id = json.loads(body).get("callId")
                    self.expect(partner, f"call {call_id}")
                    s2, _, _ = await conn.request("POST", "/api/call/signal", {"action": "hangup", "callId": call_id}, token)
                    if s2 == 200:
                        self.expect(partner, f"call_ended {call_id}")
            else:
                them, mode = random.choice(strangers), f"t{n}"
                status, _, _ = await conn.request("POST", "/api/pair", {"action": "start", "partner": them, "mode": mode}, token)
                if status == 200:
                    self.expect(them, f"pair-request {me} {mode}")
                    other = Http(self.host, self.port)
                    s2, _, _ = await other.request("POST", "/api/pair", {"action": "decline", "partner": me}, self.tokens[them])
                    other.close()
                    if s2 == 200:
                        self.expect(me, f"pair-declined {them}")
        conn.close()

    async def pair(self, a, b):
        conn = Http(self.host, self.port)
        for me, them in ((a, b), (b, a)):
            await conn.request("POST", "/api/pair", {"action": "start", "partner": them}, self.tokens[me])
        conn.close()

    # --- the run --------------------------------------------------------------------------------

    async def setup(self):
        sem = asyncio.Semaphore(32)

        async def one(handle):
            async with sem:
                self.tokens[handle] = await sign_in(self.host, self.port, handle)
                conn = Http(self.host, self.port)
                await conn.request("POST", "/api/presence", {"workingOn": "starting"}, self.tokens[handle])
                conn.close()

        await asyncio.gather(*(one(h) for h in self.handles))
        for _ in range(READ_CONNECTIONS):
            self.pool.put_nowait(Http(self.host, self.port))

    async def chaos(self):
        if not self.a.kill_cmd:
            return
        await asyncio.sleep(self.a.kill_at)
        subprocess.run(self.a.kill_cmd, shell=True, check=False)
        self.killed_at = time.monotonic()
        await asyncio.sleep(self.a.restart_after)
        subprocess.run(self.a.restart_cmd, shell=True, check=False)

    async def main(self):
        t0 = time.monotonic()
        await self.setup()
        setup_s = time.monotonic() - t0
        seed = await self.read_presence(None)
        version = seed.get("version") if seed else None
        if self.a.ready_file:
            open(self.a.ready_file, "w").close()
        tasks = [asyncio.create_task(self.stream(h)) for h in self.handles]
        await asyncio.sleep(1.0)  # streams open before anything is sent
        tasks += [asyncio.create_task(self.reader(h, version)) for h in self.handles]
        tasks.append(asyncio.create_task(self.publisher()))
        # Even senders call a partner they are paired with; odd ones ask people paired with nobody.
        count = max(2, min(self.a.senders, len(self.handles) // 4))
        senders = self.handles[:count]
        partners = {s: self.handles[-1 - i] for i, s in enumerate(senders) if i % 2 == 0}
        strangers = self.handles[count:len(self.handles) - count]
        await asyncio.gather(*(self.pair(s, p) for s, p in partners.items()))
        tasks += [asyncio.create_task(self.sender(h, self.a.event_rate / count, partners.get(h), strangers)) for h in senders]
        tasks.append(asyncio.create_task(self.chaos()))
        run_start = time.monotonic()
        await asyncio.sleep(self.a.seconds)
        self.stop.set()
        # Events sent at the end still travel: wait until each recipient has as many as were sent
        # (at most 15 s) before counting.
        def delivered():
            return all(len(self.received.get(r, [])) >= len(keys) for r, keys in self.expected.items())

        deadline = time.monotonic() + 15.0
        while not delivered() and time.monotonic() < deadline:
            await asyncio.sleep(0.1)
        self.done.set()
        run_s = time.monotonic() - run_start
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        # Some keys repeat (the same person declining the same asker twice): compare counts per key,
        # and the order by matching each expected key to the next received one.
        lost = duplicated = out_of_order = sent = 0
        examples = []
        for recipient, keys in self.expected.items():
            got = self.received.get(recipient, [])
            sent += len(keys)
            want, have = Counter(keys), Counter(got)
            for k, n in want.items():
                lost += max(0, n - have[k])
                duplicated += max(0, have[k] - n)
                if have[k] != n and len(examples) < 5:
                    examples.append(f"{recipient} got {k} {have[k]} times of {n}")
            cursor = {}
            last = -1
            for k in keys:
                at = next((i for i in range(cursor.get(k, 0), len(got)) if got[i] == k), None)
                if at is None:
                    continue
                cursor[k] = at + 1
                out_of_order += at < last
                last = max(last, at)
        reads = self.full_answers + self.delta_answers
        print(json.dumps({
            "clients": len(self.handles), "setup_seconds": round(setup_s, 1), "run_seconds": round(run_s, 1),
            "reads": reads, "reads_per_second": round(reads / run_s, 1),
            "read_p50_ms": round(percentile(self.read_latency, 50) or 0, 1),
            "read_p99_ms": round(percentile(self.read_latency, 99) or 0, 1),
            "read_errors": self.read_errors, "full_answers": self.full_answers, "delta_answers": self.delta_answers,
            "bytes_per_client_minute": round(self.read_bytes / len(self.handles) / run_s * 60),
            "staleness_p50_ms": round(percentile(self.staleness, 50) or 0),
            "staleness_p99_ms": round(percentile(self.staleness, 99) or 0),
            "publishes": len(self.published),
            "events_sent": sent, "events_lost": lost, "events_duplicated": duplicated, "events_out_of_order": out_of_order,
            "stream_reconnects": self.reconnects, "stream_refusals": self.stream_refusals,
            "examples": examples + sorted(self.refusal_lines)[:3],
        }))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("address")
    p.add_argument("--clients", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--senders", type=int, default=50)
    p.add_argument("--event-rate", type=float, default=20.0, help="events caused per second, all senders together")
    p.add_argument("--kill-at", type=float, default=20)
    p.add_argument("--restart-after", type=float, default=5)
    p.add_argument("--kill-cmd", default="")
    p.add_argument("--restart-cmd", default="")
    p.add_argument("--tag", default=str(os.getpid()))
    p.add_argument("--ready-file", default="", help="made once every client is signed in and has published")
    a = p.parse_args()
    try:
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ImportError, ValueError, OSError):
        pass
    asyncio.run(Run(a).main())


if __name__ == "__main__":
    sys.exit(main())
