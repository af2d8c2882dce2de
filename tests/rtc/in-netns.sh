#!/usr/bin/env bash
# Runs a command in a network namespace of its own (as root), so the ICE of a test call can reach
# nothing outside it: loopback, plus one veth pair holding a benchmarking-range address, since
# libnice gathers no candidates on loopback alone. KINLET_RTC_ADDRESS names that address.
set -euo pipefail
if [ -z "${KINLET_RTC_NETNS:-}" ]; then
  exec unshare --net env KINLET_RTC_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
ip link add rtc0 type veth peer name rtc1
ip addr add 198.18.0.1/24 dev rtc0
ip link set rtc0 up
ip link set rtc1 up
export KINLET_RTC_ADDRESS=198.18.0.1
exec "$@"
