#!/usr/bin/env bash
# Calls: the shell's WebRTC engine against Debian's Chromium and against another app instance, with
# real media through a private PulseAudio server, and a relay-only call through coturn; then the
# call and screen-sharing benchmarks in their short modes. All of it inside a network namespace of its own
# (tests/rtc/in-netns.sh), so ICE reaches nothing outside this machine.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
cd "$KINLET_ROOT/tests/rtc"
# kinlet_node_test is a shell function: the namespace runs a shell that has it.
./in-netns.sh bash -c "source '$KINLET_ROOT/scripts/lib.sh' && kinlet_node_test interop.test.mjs apps.test.mjs"
./in-netns.sh node "$KINLET_ROOT/bench/rtc/bench_calls.mjs" --short
./in-netns.sh node "$KINLET_ROOT/bench/rtc/bench_share.mjs" --short
