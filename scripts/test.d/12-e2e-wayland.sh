#!/usr/bin/env bash
# The same app on GDK's Wayland backend: a headless Wayland compositor (weston) in place of Xvfb,
# driven by WebKitWebDriver, through the end-to-end paths that do not ask X11 itself (the window
# tests query X11 windows and press keys through it): the sign-in, the roster against simulated
# builders, conversations, the message stream's events between two apps, the settings, and the global
# shortcut through the desktop portal (a stand-in portal on a private session bus).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT/tests/e2e"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
export KINLET_MAKE_ACTIVITY_DB="$KINLET_BUILD_DIR/tests/context_extractor/fixture/kinlet_make_activity_db"
export KINLET_E2E_WAYLAND=1
# Screens taken here are named apart from the X11 ones.
if [ -n "${KINLET_SCREENSHOTS:-}" ]; then export KINLET_SCREENSHOTS="$KINLET_SCREENSHOTS/wayland"; fi
kinlet_node_test signin.test.mjs roster.test.mjs conversation.test.mjs live-events.test.mjs settings.test.mjs global-shortcuts.test.mjs
