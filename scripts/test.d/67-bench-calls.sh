#!/usr/bin/env bash
# Short call benchmark: calls placed from the call button in the app and in Chromium running the same
# interface (app ↔ app, app ↔ Chromium, Chromium ↔ Chromium) through the real service, set-up times
# and the CPU of a connected call, inside a network namespace of its own.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
if "$KINLET_ROOT/tests/rtc/in-netns.sh" "$KINLET_ROOT/bench/calls/run.sh" --short; then
  kinlet_record_counts 1 0
else
  kinlet_record_counts 0 1
  exit 1
fi
