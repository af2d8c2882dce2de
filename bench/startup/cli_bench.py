#!/usr/bin/env python3
"""Start-up of the command-line program: `quarn-kinlet-cli --invoke check_auth_status` (and the same
through the window app's binary) against `sqlite3 :memory: 'select 1'` as the reference of a small
program that loads a few libraries and answers. Interleaved rounds in a fresh HOME (each round starts
with the next program), medians and quartiles.
Target: quarn-kinlet-cli at most 3x the reference.

    bench/startup/cli_bench.py --bin-dir build/release/bin [--rounds 40]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def once(cmd, env):
    start = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) * 1000


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--rounds", type=int, default=40)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"))
        commands = {
            "sqlite3 (reference)": ["sqlite3", ":memory:", "select 1"],
            "quarn-kinlet-cli --invoke": [os.path.join(a.bin_dir, "quarn-kinlet-cli"), "--invoke", "check_auth_status"],
            "quarn-kinlet --invoke": [os.path.join(a.bin_dir, "quarn-kinlet"), "--invoke", "check_auth_status"],
        }
        times = {name: [] for name in commands}
        for name, cmd in commands.items():  # warm the page cache
            once(cmd, env)
        names = list(commands)
        for round_ in range(a.rounds):
            # Each round starts with the next program, so none always runs first after the others.
            shift = round_ % len(names)
            for name in names[shift:] + names[:shift]:
                times[name].append(once(commands[name], env))
    medians = {name: statistics.median(t) for name, t in times.items()}
    reference = medians["sqlite3 (reference)"]
    for name, median in medians.items():
        low, high = quartiles(times[name])
        print(f"[bench-cli] {name}: median {median:.1f} ms (quartiles {low:.1f}-{high:.1f}) over {a.rounds} rounds, "
              f"{median / reference:.2f}x the reference")
    ratio = medians["quarn-kinlet-cli --invoke"] / reference
    print(f"[bench-cli] quarn-kinlet-cli start-up {ratio:.2f}x sqlite3 (target <= 3): {'met' if ratio <= 3 else 'not met'}")


if __name__ == "__main__":
    main()
