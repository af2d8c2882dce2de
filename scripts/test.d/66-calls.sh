#!/usr/bin/env bash
# Calls in the real app: two instances call each other through the real service with the shell's
# WebRTC engine, and the app with Debian's Chromium running the same interface on its own WebRTC; a
# private PulseAudio server as their sound card, all inside a network namespace of its own. Screen
# sharing in those calls, read back from the viewer by OCR.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT/tests/e2e"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
export KINLET_WHISPER_BENCH="$KINLET_BUILD_DIR/bench/whisper/bench_whisper"
export KINLET_UI_DIST="$KINLET_BUILD_DIR/ui/dist"
# kinlet_node_test is a shell function: the namespace runs a shell that has it.
"$KINLET_ROOT/tests/rtc/in-netns.sh" bash -c "source '$KINLET_ROOT/scripts/lib.sh' && kinlet_node_test call.test.mjs screen-share.test.mjs"
