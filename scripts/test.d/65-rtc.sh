#!/usr/bin/env bash
# Calls: the shell's WebRTC engine against Debian's Chromium and against another app instance, with
# real media through a private PulseAudio server, and a relay-only call through coturn; then the
# call benchmark in its short mode. Everything runs in a network namespace of its own, so ICE can
# reach nothing outside it: loopback, plus one veth pair holding a benchmarking-range address, since
# libnice gathers no candidates on loopback alone.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"

if [ -z "${KINLET_RTC_NETNS:-}" ]; then
  exec unshare --net env KINLET_RTC_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
ip link add rtc0 type veth peer name rtc1
ip addr add 198.18.0.1/24 dev rtc0
ip link set rtc0 up
ip link set rtc1 up
export KINLET_RTC_ADDRESS=198.18.0.1

cd "$KINLET_ROOT/tests/rtc"
kinlet_node_test interop.test.mjs apps.test.mjs
