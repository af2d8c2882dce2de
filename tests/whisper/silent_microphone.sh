# Sourced by the speech stages (scripts/test.d): a private PulseAudio daemon whose default source is
# a virtual microphone nobody speaks into, in a directory of its own.
#   silent_microphone_start DIR   starts it below DIR and exports PULSE_SERVER; answers 1 if it
#                                 does not answer within ten seconds
#   silent_microphone_stop        stops it (safe to call when it was never started)
silent_microphone_pid=

silent_microphone_start() {
  local dir=$1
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
  silent_microphone_pid=$!
  export PULSE_SERVER=unix:$dir/runtime/native
  for _ in $(seq 1 200); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

silent_microphone_stop() {
  if [ -n "$silent_microphone_pid" ]; then
    kill "$silent_microphone_pid" 2>/dev/null
    wait "$silent_microphone_pid" 2>/dev/null
    silent_microphone_pid=
  fi
}
