#!/usr/bin/env bash
# The real app under Xvfb, driven by WebKitWebDriver: the embedded page, the command channel, the
# stored sign-in, navigation limits, the no-display start, and a browser sign-in against the real
# service that lands in the main layout and publishes presence, transcription events in the page, and a
# signed update offered by the service, installed and restarted, the page's content policy, and the
# roster against simulated builders (badge and notifications on a private session bus), and the window
# as a desktop app (one instance, Esc/Ctrl+W/Ctrl+Q, its place kept, the tray hint, no page menu), and
# what the app says when something is wrong (an expired sign-in, no browser, reconnecting, a splash that gives up),
# and what the message stream brings between two apps (pair requests, missed calls, guest messages),
# messages that cannot be sent (kept, with the reason, through restarts), code, history and search in
# conversations, and the settings between two
# apps (invisible, blocking through the service), what leaves the machine under the privacy settings,
# and the accessibility tree a screen reader reads.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT/tests/e2e"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
export KINLET_WHISPER_BENCH="$KINLET_BUILD_DIR/bench/whisper/bench_whisper"
export KINLET_MAKE_ACTIVITY_DB="$KINLET_BUILD_DIR/tests/context_extractor/fixture/kinlet_make_activity_db"
kinlet_node_test embedded-page.test.mjs signin.test.mjs speech.test.mjs update.test.mjs policy.test.mjs roster.test.mjs conversation.test.mjs live.test.mjs live-events.test.mjs window.test.mjs failure-states.test.mjs conversation-failures.test.mjs conversation-code.test.mjs settings.test.mjs account.test.mjs a11y.test.mjs scaling.test.mjs
