#!/usr/bin/env bash
# The command-line door binary answers as the window app's door does, through the same table, and
# loads none of the desktop's libraries, nor libcurl before a request needs it. Usage: door_binary_test.sh DOOR APP
set -euo pipefail
door=$1 app=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$door" --version)" = "$("$app" --version)" ] || fail "--version differs"
for args in "check_auth_status" "extract_recent_turns {\"limit\":2}" "nope"; do
  set -- $args
  door_out=$("$door" --invoke "$@" 2>&1; echo "exit $?") || true
  app_out=$("$app" --invoke "$@" 2>&1; echo "exit $?") || true
  [ "$door_out" = "$app_out" ] || fail "--invoke $args: the door said [$door_out], the app [$app_out]"
done
if libraries=$(ldd "$door" | grep -Eo 'lib(gtk|gdk|webkit|javascriptcore|gstreamer|ayatana|keybinder|notify|curl)[^ ]*'); then
  fail "the door loads desktop libraries or libcurl at start: $libraries"
fi
status=0
"$door" 2>"$home/err" || status=$?
[ "$status" -eq 2 ] || fail "a start without a command should exit 2, not $status"
grep -q "the window is quarn-kinlet" "$home/err" || fail "a start without a command should say where the window is"
echo "door binary: same answers as the app, no desktop libraries, libcurl only on demand"
