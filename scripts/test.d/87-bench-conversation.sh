#!/usr/bin/env bash
# Short conversation benchmark: the app's conversation opened on 100 cached messages and on 10,000 (the
# newest 100 cached), timed to the painted frame in WebKitGTK and in Chromium (the reference), one round
# of ten openings; 500 messages of the 10,000 scrolled back, every frame timed; then fifteen messages
# from one real app to another through the real service, send click to painted row, against the
# service's own notice on a bare stream. A person runs the full one (five rounds, fifty messages,
# 1,000 scrolled back): dbus-run-session -- node bench/conversation/conversation_bench.mjs
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
# The session bus starts the accessibility bus for the browsers; its chatter is dropped.
dbus-run-session -- node bench/conversation/conversation_bench.mjs --short 2>&1 | grep -v -E 'dbus-daemon|a11y|SpiRegistry'
