#!/usr/bin/env bash
# Short run of the start-up benchmarks: the app against Chromium in app mode on the same roster (one
# round; a person runs `node bench/startup/app_mode.mjs --rounds 5`), and the command-line program against
# sqlite3. The first runs on a session bus of its own, which it stops with everything it started.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet" KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service" \
  KINLET_UI_DIST="$KINLET_BUILD_DIR/ui/dist" node "$KINLET_ROOT/bench/startup/app_mode.mjs" --rounds 1
python3 "$KINLET_ROOT/bench/startup/cli_bench.py" --bin-dir "$KINLET_BUILD_DIR/bin" --rounds 10
