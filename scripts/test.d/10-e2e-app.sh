#!/usr/bin/env bash
# The real app under Xvfb, driven by WebKitWebDriver: the embedded page, the command channel, the
# stored sign-in, navigation limits, and the no-display start.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT/tests/e2e"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
kinlet_node_test foundation.test.mjs
