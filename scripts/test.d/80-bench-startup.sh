#!/usr/bin/env bash
# Short run of the start-up benchmark (one run each); a person runs the full one with
# bench/startup/startup_bench.py (median of 5). It runs on a session bus of its own, so the bus and
# the accessibility services the programs start end with it.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
dbus-run-session -- python3 "$KINLET_ROOT/bench/startup/startup_bench.py" --runs 1 \
  --app "$KINLET_BUILD_DIR/bin/quarn-kinlet" --bundle "$KINLET_BUILD_DIR/ui/dist"
python3 "$KINLET_ROOT/bench/startup/door_bench.py" --bin-dir "$KINLET_BUILD_DIR/bin" --rounds 10
