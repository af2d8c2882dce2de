#!/usr/bin/env bash
# Runs the call benchmark against the build in KINLET_BUILD_DIR (default build/release), with its
# arguments (--short or --full). Calls reach only this machine when it runs inside
# tests/rtc/in-netns.sh, as scripts/test.d/67-bench-calls.sh runs it; by hand, as root:
#   tests/rtc/in-netns.sh bench/calls/run.sh --full
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
export KINLET_UI_DIST="$KINLET_BUILD_DIR/ui/dist"
# The harness finds its packages from tests/e2e.
cd "$KINLET_ROOT/tests/e2e"
exec node "$KINLET_ROOT/bench/calls/bench_calls.mjs" "$@"
