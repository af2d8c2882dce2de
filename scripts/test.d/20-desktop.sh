#!/usr/bin/env bash
# Desktop integration end to end: the real app under Xvfb with its own session buses (each test
# starts a private dbus-daemon; dbus-run-session keeps stray clients off the machine's bus).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

junit=$KINLET_BUILD_DIR/ctest-desktop-junit.xml
rm -f "$junit"
(cd "$KINLET_BUILD_DIR" &&
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
    ctest --output-on-failure -L e2e -R '^desktop\.' --output-junit "$junit")
rc=$?
if [ -f "$junit" ]; then
  python3 - "$junit" >>"${KINLET_TEST_COUNTS:-/dev/null}" <<'PY'
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
t, f, e, s = (int(r.get(k, 0)) for k in ("tests", "failures", "errors", "skipped"))
print(t - f - e - s, f + e)
PY
else
  echo "0 1" >>"${KINLET_TEST_COUNTS:-/dev/null}"
fi
exit $rc
