#!/usr/bin/env python3
"""Cold start to first paint and peak memory of the whole process tree, median of N runs.

The app is measured against a reference in the same run: Debian's headless Chromium rendering the
same interface bundle served on loopback (the page shows the same screen; Chromium has no backend,
so the sign-in check fails fast and reads as signed out).

    bench/startup/startup_bench.py [--runs 5] [--app build/release/bin/quarn-kinlet]
"""
import argparse
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def tree_rss_kib(root_pid):
    """Sum of VmRSS over root_pid and all its descendants."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    total, stack = 0, [root_pid]
    while stack:
        pid = stack.pop()
        stack.extend(children.get(pid, []))
        try:
            with open(f'/proc/{pid}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def watch(cmd, env, done, timeout=60):
    """Starts cmd, samples the tree's RSS until done() says so; answers (seconds, peak KiB, output)."""
    out = tempfile.TemporaryFile()
    started = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    peak = 0
    try:
        while time.monotonic() - started < timeout:
            peak = max(peak, tree_rss_kib(proc.pid))
            out.seek(0)
            text = out.read().decode(errors='replace')
            if done(text, proc):
                return time.monotonic() - started, peak, text
            time.sleep(0.02)
        raise RuntimeError(f'timed out: {cmd[0]}\n{text}')
    finally:
        try:
            os.killpg(proc.pid, 9)
        except ProcessLookupError:
            pass
        proc.wait()


def start_xvfb():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = os.read(read_end, 64).decode().strip()
    # The read end stays open for Xvfb's life: it writes the rest of its line after the number.
    proc.display_pipe = os.fdopen(read_end, 'rb')
    return proc, f':{display}'


def serve(directory):
    handler = lambda *a, **kw: http.server.SimpleHTTPRequestHandler(*a, directory=directory, **kw)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--app', default=os.path.join(root, 'build/release/bin/quarn-kinlet'))
    parser.add_argument('--bundle', default=os.path.join(root, 'build/release/ui/dist'))
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    server = serve(args.bundle)
    app_runs, ref_runs = [], []
    try:
        for _ in range(args.runs):
            home = tempfile.mkdtemp(prefix='kinlet-bench-')
            env = dict(os.environ, HOME=home, DISPLAY=display, XDG_DATA_HOME=f'{home}/.local/share')
            env.pop('WAYLAND_DISPLAY', None)
            shot = f'{home}/shot.png'

            def app_done(text, proc):
                if proc.poll() is not None:
                    raise RuntimeError(f'app exited early:\n{text}')
                return 'screenshot saved' in text

            seconds, peak, text = watch([args.app, '--screenshot', shot], env, app_done)
            paint_ms = int(text.split('first paint after ')[1].split(' ms')[0])
            app_runs.append((paint_ms / 1000.0, peak))

            ref_shot = f'{home}/ref.png'
            url = f'http://127.0.0.1:{server.server_port}/index.html'
            seconds, peak, _ = watch(
                ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 f'--user-data-dir={home}/chromium', '--window-size=300,500', '--virtual-time-budget=2000',
                 f'--screenshot={ref_shot}', url],
                env, lambda text, proc: proc.poll() is not None and os.path.exists(ref_shot))
            ref_runs.append((seconds, peak))
            shutil.rmtree(home, ignore_errors=True)
    finally:
        server.shutdown()
        xvfb.kill()
        xvfb.wait()

    app_paint = statistics.median(r[0] for r in app_runs)
    app_rss = statistics.median(r[1] for r in app_runs) / 1024
    ref_time = statistics.median(r[0] for r in ref_runs)
    ref_rss = statistics.median(r[1] for r in ref_runs) / 1024
    print(f'runs: {args.runs}')
    print(f'quarn-kinlet: cold start to first paint {app_paint * 1000:.0f} ms, peak RSS of the process tree {app_rss:.0f} MiB')
    print(f'reference (headless Chromium, same bundle, start to screenshot): {ref_time * 1000:.0f} ms, peak RSS {ref_rss:.0f} MiB')
    print(f'ratio app/reference: time {app_paint / ref_time:.2f}, memory {app_rss / ref_rss:.2f}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
