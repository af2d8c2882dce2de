"""A small asyncio HTTP/1.1 client for the service benchmarks: keep-alive requests with gzip, the dev
sign-in, and event-stream lines through a proxy's chunked framing."""
import asyncio
import gzip
import json
import urllib.parse

REQUEST_TIMEOUT_S = 30.0


def percentile(values, p):
    if not values:
        return None
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


class Http:
    """One keep-alive HTTP/1.1 connection, reopened when the far side drops it."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.reader = self.writer = None

    async def request(self, method, target, body=None, token=None, gzip_ok=False):
        for attempt in range(2):
            try:
                if self.writer is None:
                    self.reader, self.writer = await asyncio.open_connection(self.host, self.port)
                # An answer that never comes counts as a failed request, not a stalled run.
                return await asyncio.wait_for(self._once(method, target, body, token, gzip_ok), REQUEST_TIMEOUT_S)
            except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, OSError, IndexError, ValueError):
                self.close()
                if attempt == 1:
                    return 0, b"", 0
        return 0, b"", 0

    async def _once(self, method, target, body, token, gzip_ok):
        data = b"" if body is None else json.dumps(body).encode()
        head = f"{method} {target} HTTP/1.1\r\nHost: quarn\r\n"
        if token:
            head += f"Authorization: Bearer {token}\r\n"
        if gzip_ok:
            head += "Accept-Encoding: gzip\r\n"
        if method != "GET":
            head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
        self.writer.write(head.encode() + b"\r\n" + data)
        await self.writer.drain()
        status = int((await self.reader.readline()).split()[1])
        length, encoded, chunked = 0, False, False
        while True:
            line = await self.reader.readline()
            if line in (b"\r\n", b""):
                break
            name, _, value = line.decode().partition(":")
            name = name.strip().lower()
            if name == "content-length":
                length = int(value.strip())
            elif name == "content-encoding" and "gzip" in value:
                encoded = True
            elif name == "transfer-encoding" and "chunked" in value:
                chunked = True
        if chunked:
            payload = b""
            while True:
                size = int((await self.reader.readline()).strip(), 16)
                if size == 0:
                    await self.reader.readline()
                    break
                payload += await self.reader.readexactly(size)
                await self.reader.readline()
        else:
            payload = await self.reader.readexactly(length) if length else b""
        wire = len(payload)
        return status, gzip.decompress(payload) if encoded else payload, wire

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


async def sign_in(host, port, handle):
    reader, writer = await asyncio.open_connection(host, port)
    form = urllib.parse.urlencode({"handle": handle, "redirect": "http://localhost:9/callback"})
    writer.write((f"POST /api/auth/dev HTTP/1.1\r\nHost: quarn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  f"Content-Length: {len(form)}\r\nConnection: close\r\n\r\n{form}").encode())
    await writer.drain()
    text = (await reader.read()).decode()
    writer.close()
    location = [l for l in text.split("\r\n") if l.lower().startswith("location:")][0]
    return urllib.parse.parse_qs(urllib.parse.urlparse(location.split(":", 1)[1].strip()).query)["token"][0]


async def stream_lines(reader, chunked):
    """The lines of an event stream's body, taking the chunked framing a proxy may add off first."""
    if not chunked:
        while True:
            raw = await reader.readline()
            if raw == b"":
                return
            yield raw.decode().rstrip("\r\n")
    pending = b""
    while True:
        size = int((await reader.readline()).strip() or b"0", 16)
        if size == 0:
            return
        pending += await reader.readexactly(size)
        await reader.readexactly(2)
        *lines, pending = pending.split(b"\n")
        for raw in lines:
            yield raw.decode().rstrip("\r")


