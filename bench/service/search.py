#!/usr/bin/env python3
"""Message search benchmark for quarn-service on SQLite.

Fills a data directory with N messages over a few hundred conversations, then measures
GET /api/messages/search (p50/p95 over Q queries, each as one of the conversations' users) beside the
reference: Python's sqlite3 module running the same FTS5 query on the same file. Rounds alternate
between the two; the figures are the medians of the rounds' percentiles, with their spread.

Messages are 4 to 24 made-up words drawn with Zipf-like weights, so the commonest word is in most
messages; queries draw their words the same way (70%: the commonest words are searched most often,
the costly case, as bm25 ranks every one of the caller's messages that match) or from the rarer half
of the words (30%).

The service creates the schema; the rows are then written with sqlite3 while it is stopped, through
the same path the service stores a message by (the messages row, then its index entry read from
messages_search_source), and the service is started again on the filled file.

Usage: search.py BIN [--short] [--messages N] [--queries Q] [--rounds R]
Prints one JSON object with the figures."""
import argparse
import asyncio
import json
import os
import random
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from quarn_http import Http, percentile, sign_in  # noqa: E402

HOST = "127.0.0.1"
TARGET_P95_MS = 50
LIMIT = 20

# The service's SQLite search (service/src/routes/messages/message_search.cpp), run directly.
REFERENCE_SQL = (
    "SELECT m.id, m.sender, m.recipient, m.body, m.created_at, m.read_at, "
    "snippet(messages_search, 0, ?, ?, ?, 16) FROM messages_search JOIN messages m ON m.id = "
    "messages_search.rowid WHERE messages_search MATCH ? AND (m.sender = ? OR m.recipient = ?) "
    "ORDER BY bm25(messages_search, 1.0, 0.0), m.id DESC LIMIT ?")
INDEX_SQL = ("INSERT INTO messages_search (rowid, body, parties) SELECT id, body, parties FROM "
             "messages_search_source WHERE id > ?")


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, data_dir):
        self.binary, self.data_dir, self.proc, self.port, self.log = binary, data_dir, None, None, None

    def start(self):
        self.port = free_port()
        self.log = open(os.path.join(self.data_dir, "service.err"), "ab")
        self.proc = subprocess.Popen(
            [self.binary, "--listen", f"{HOST}:{self.port}", "--data-dir", self.data_dir, "--dev-login",
             "--rate-limit", "0", "--write-rate", "0", "--quiet"],
            stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("service exited at start")
            try:
                with socket.create_connection((HOST, self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("service did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.log:
            self.log.close()
            self.log = None


def vocabulary(rng, size):
    """Made-up words, some code-ish, used with Zipf-like weights: a few very common, most rare."""
    syllables = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "zen", "qu", "ar", "el", "is", "on", "ux", "py", "dr"]
    words = set()
    while len(words) < size:
        w = "".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.1:
            w += rng.choice(["_id", "2", "()", ".ts", "-fix"])
        words.add(w)
    words = sorted(words)
    rng.shuffle(words)
    weights = [1 / (rank + 1) for rank in range(len(words))]
    return words, weights


def fill(db_path, messages, conversations, users, rng, words, weights):
    """Writes `messages` rows over `conversations` pairs of `users`, indexing them as the service does."""
    pairs = set()
    while len(pairs) < conversations:
        a, b = rng.sample(users, 2)
        pairs.add((min(a, b), max(a, b)))
    pairs = sorted(pairs)
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA journal_mode=WAL")
    (last,) = db.execute("SELECT COALESCE(MAX(id), 0) FROM messages").fetchone()
    now = int(time.time() * 1000) - messages * 1000
    batch = 50_000
    cum = []
    total = 0.0
    for w in weights:
        total += w
        cum.append(total)
    for start in range(0, messages, batch):
        rows = []
        for i in range(start, min(messages, start + batch)):
            a, b = pairs[rng.randrange(len(pairs))]
            if rng.random() < 0.5:
                a, b = b, a
            body = " ".join(rng.choices(words, cum_weights=cum, k=rng.randint(4, 24)))
            rows.append((a, b, body, now + i * 1000))
        with db:
            db.executemany("INSERT INTO messages (sender, recipient, body, created_at) VALUES (?, ?, ?, ?)", rows)
            db.execute(INDEX_SQL, (last,))
            (last,) = db.execute("SELECT MAX(id) FROM messages").fetchone()
    db.close()
    return pairs


def fts5_terms(text):
    return " ".join('"' + w.replace('"', '""') + '"' for w in text.split())


def parties_token(handle):
    return "u" + handle.encode().hex().upper()


def make_queries(rng, count, pairs, words, weights):
    """(user, text): one or two words, drawn as often as they are written, some from the rare end."""
    queries = []
    for _ in range(count):
        user = rng.choice(rng.choice(pairs))
        if rng.random() < 0.3:
            text = rng.choice(words[len(words) // 2:])
        else:
            text = " ".join(rng.choices(words, weights=weights, k=rng.choice([1, 1, 2])))
        queries.append((user, text))
    return queries


async def service_round(port, tokens, queries):
    http = Http(HOST, port)
    times, hits = [], 0
    for user, text in queries:
        target = f"/api/messages/search?q={urllib.parse.quote(text)}&limit={LIMIT}"
        t0 = time.perf_counter()
        status, body, _ = await http.request("GET", target, token=tokens[user])
        times.append((time.perf_counter() - t0) * 1000)
        if status != 200:
            raise RuntimeError(f"search answered {status}: {body[:200]!r}")
        hits += len(json.loads(body)["results"])
    http.close()
    return times, hits


def reference_round(db_path, queries):
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    times, hits = [], 0
    for user, text in queries:
        match = f'parties : "{parties_token(user)}" AND body : ({fts5_terms(text)})'
        t0 = time.perf_counter()
        rows = db.execute(REFERENCE_SQL, ("\u00ab", "\u00bb", "\u2026", match, user, user, LIMIT)).fetchall()
        times.append((time.perf_counter() - t0) * 1000)
        hits += len(rows)
    db.close()
    return times, hits


def summary(rounds):
    p50s = [percentile(t, 50) for t in rounds]
    p95s = [percentile(t, 95) for t in rounds]
    return {"p50_ms": round(statistics.median(p50s), 2), "p50_spread_ms": [round(min(p50s), 2), round(max(p50s), 2)],
            "p95_ms": round(statistics.median(p95s), 2), "p95_spread_ms": [round(min(p95s), 2), round(max(p95s), 2)]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--short", action="store_true", help="50,000 messages instead of 1,000,000")
    ap.add_argument("--messages", type=int)
    ap.add_argument("--conversations", type=int, default=300)
    ap.add_argument("--users", type=int, default=200)
    ap.add_argument("--queries", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    messages = args.messages or (50_000 if args.short else 1_000_000)
    rng = random.Random(7)
    users = [f"searcher-{i}" for i in range(args.users)]
    words, weights = vocabulary(rng, 20_000)

    with tempfile.TemporaryDirectory(prefix="quarn-search-bench-") as data_dir:
        db_path = os.path.join(data_dir, "quarn-service.db")
        service = Service(args.binary, data_dir)
        try:
            service.start()  # creates the schema
            tokens = {u: asyncio.run(sign_in(HOST, service.port, u)) for u in users}
            service.stop()
            t0 = time.time()
            pairs = fill(db_path, messages, args.conversations, users, rng, words, weights)
            fill_s = time.time() - t0
            service.start()
            queries = make_queries(rng, args.queries, pairs, words, weights)
            asyncio.run(service_round(service.port, tokens, queries[:20]))  # warm the page cache
            reference_round(db_path, queries[:20])
            served, direct = [], []
            for _ in range(args.rounds):
                times, service_hits = asyncio.run(service_round(service.port, tokens, queries))
                served.append(times)
                times, reference_hits = reference_round(db_path, queries)
                direct.append(times)
            if service_hits != reference_hits:
                raise RuntimeError(f"the service found {service_hits} hits, the reference {reference_hits}")
        finally:
            service.stop()
        size_mb = round(sum(os.path.getsize(os.path.join(data_dir, f)) for f in os.listdir(data_dir)) / 1e6, 1)

    out = {"messages": messages, "conversations": len(pairs), "queries": len(queries), "rounds": args.rounds,
           "hits_per_round": service_hits, "fill_seconds": round(fill_s, 1), "database_mb": size_mb,
           "service": summary(served), "reference": summary(direct), "target_p95_ms": TARGET_P95_MS}
    out["met"] = out["service"]["p95_ms"] <= TARGET_P95_MS
    print(json.dumps(out))


if __name__ == "__main__":
    main()
