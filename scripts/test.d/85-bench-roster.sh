#!/usr/bin/env bash
# Short roster benchmark: the app's roster bundle fed 1,000 people and ten presence updates, timed to the
# painted frame in WebKitGTK and in Chromium (the reference), one round each. A person runs the full
# one (five interleaved rounds of thirty updates): dbus-run-session -- node bench/roster/roster_bench.mjs
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"
# The session bus starts the accessibility bus for the browsers; its chatter is dropped.
dbus-run-session -- node bench/roster/roster_bench.mjs --short 2>&1 | grep -v -E 'dbus-daemon|a11y|SpiRegistry'
