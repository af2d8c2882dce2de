#!/usr/bin/env bash
# Short speech recognition benchmark: a tiny.en-shaped model with random weights, the CPU module
# ggml chose, one five-second cycle at 4 and 2 threads, the cycle and a decoder-bound pass against
# whisper.cpp's own whisper-cli (upstream Release defaults, built here from the same sources), peak
# memory, and CPU on a silent microphone with and without the silence gate (against a private
# PulseAudio daemon with a virtual microphone that nobody speaks into).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"

bench=$KINLET_BUILD_DIR/bench/whisper/bench_whisper
if [ ! -x "$bench" ]; then
  echo "bench_whisper not built (speech disabled in this build): skipped"
  exit 0
fi

reference_log=$(mktemp /tmp/kinlet-bench-whisper-cli-XXXXXX.log)
if ! cmake --build "$KINLET_BUILD_DIR" --target whisper_cli_reference >"$reference_log" 2>&1; then
  tail -n 30 "$reference_log"
  rm -f "$reference_log"
  echo "the reference whisper-cli did not build"
  echo "0 1" >>"$KINLET_TEST_COUNTS"
  exit 1
fi
rm -f "$reference_log"

source tests/whisper/silent_microphone.sh
dir=$(mktemp -d /tmp/kinlet-bench-pulse-XXXXXX)
cleanup() {
  silent_microphone_stop
  rm -rf "$dir"
}
trap cleanup EXIT
silent_microphone_start "$dir"

if "$bench" --short; then
  echo "1 0" >>"$KINLET_TEST_COUNTS"
else
  echo "0 1" >>"$KINLET_TEST_COUNTS"
  exit 1
fi
