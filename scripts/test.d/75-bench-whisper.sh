#!/usr/bin/env bash
# Short speech recognition benchmark: a tiny.en-shaped model with random weights, one five-second
# cycle at 4 and 2 threads, the cycle against whisper.cpp's own whisper-cli (upstream Release
# defaults, built here from the same sources), peak memory, and CPU on a silent microphone with and
# without the silence gate (against a private PulseAudio daemon with a virtual microphone that
# nobody speaks into).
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

dir=$(mktemp -d /tmp/kinlet-bench-pulse-XXXXXX)
pulse_pid=
cleanup() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null
    wait "$pulse_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/runtime" "$dir/home"
cat >"$dir/boot.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/native
load-module module-null-sink sink_name=speech rate=16000 channels=1
load-module module-remap-source source_name=virtual_mic master=speech.monitor
set-default-source virtual_mic
PA
HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime PULSE_RUNTIME_PATH=$dir/runtime \
  pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  -n -F "$dir/boot.pa" --log-target=file:"$dir/pulse.log" &
pulse_pid=$!
export PULSE_SERVER=unix:$dir/runtime/native
for _ in $(seq 1 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done

if "$bench" --short; then
  echo "1 0" >>"$KINLET_TEST_COUNTS"
else
  echo "0 1" >>"$KINLET_TEST_COUNTS"
  exit 1
fi
