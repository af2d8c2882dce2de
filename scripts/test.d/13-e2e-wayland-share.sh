#!/usr/bin/env bash
# Screen sharing on Wayland: the shell's desktop-portal client asks a real desktop (sway headless,
# PipeWire, xdg-desktop-portal with its wlroots backend, all as an unprivileged user) for a screen cast
# and reads a frame of it through PipeWire; OCR must read the line a window shows on that screen. And
# without a portal, or a bus, it says so at once. Then the app itself shares its screen on that
# desktop in a call with a second app under Xvfb, inside the call tests' network namespace.
# scripts/setup installs the desktop (scripts/deps/test-wayland-share.apt); a machine without it skips
# this stage and says why.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT/tests/e2e"
export KINLET_PORTAL_CAPTURE="$KINLET_BUILD_DIR/tests/rtc/kinlet_portal_capture"
export KINLET_BIN="$KINLET_BUILD_DIR/bin/quarn-kinlet"
export KINLET_SERVICE_BIN="$KINLET_BUILD_DIR/bin/quarn-service"
missing=()
for pkg in $(sed 's/#.*//' "$KINLET_ROOT/scripts/deps/test-wayland-share.apt"); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Wayland share test skipped: not installed: ${missing[*]} (scripts/setup installs scripts/deps/test-wayland-share.apt)"
  exit 0
fi
kinlet_node_test wayland-share.test.mjs
# kinlet_node_test is a shell function: the namespace runs a shell that has it.
"$KINLET_ROOT/tests/rtc/in-netns.sh" bash -c "source '$KINLET_ROOT/scripts/lib.sh' && kinlet_node_test wayland-app-share.test.mjs"
