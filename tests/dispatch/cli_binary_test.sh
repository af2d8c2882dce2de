#!/usr/bin/env bash
# quarn-kinlet-cli answers as the window app's command line does, through the same table, and loads
# none of the desktop's libraries, nor libcurl before a request needs it. Usage: cli_binary_test.sh CLI APP
set -euo pipefail
cli=$1 app=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$cli" --version)" = "quarn-kinlet-cli $("$app" --version | cut -d' ' -f2)" ] || fail "--version differs"
for args in "check_auth_status" "extract_recent_turns {\"limit\":2}" "nope"; do
  set -- $args
  # Each says its own name before an error; the rest is the same.
  cli_out=$("$cli" --invoke "$@" 2>&1 | sed 's/^quarn-kinlet-cli:/quarn-kinlet:/'; echo "exit ${PIPESTATUS[0]}") || true
  app_out=$("$app" --invoke "$@" 2>&1; echo "exit $?") || true
  [ "$cli_out" = "$app_out" ] || fail "--invoke $args: quarn-kinlet-cli said [$cli_out], the app [$app_out]"
done
if libraries=$(ldd "$cli" | grep -Eo 'lib(gtk|gdk|webkit|javascriptcore|gstreamer|ayatana|keybinder|notify|curl)[^ ]*'); then
  fail "quarn-kinlet-cli loads desktop libraries or libcurl at start: $libraries"
fi
status=0
"$cli" 2>"$home/err" || status=$?
[ "$status" -eq 2 ] || fail "a start without a command should exit 2, not $status"
grep -q "the window is quarn-kinlet" "$home/err" || fail "a start without a command should say where the window is"
echo "quarn-kinlet-cli: same answers as the app, no desktop libraries, libcurl only on demand"
