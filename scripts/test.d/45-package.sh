#!/usr/bin/env bash
# The two Debian packages as a user gets them: built by scripts/package, their control data and
# contents, lintian (errors fail), the desktop entry and AppStream metainfo, both installed with dpkg
# into a throw-away root (never onto this machine), the packaged app's --help, the packaged speech
# engine transcribing on the CPU module made for this processor, the packaged service
# started with its unit's command line and environment answering /healthz, the unit verified and its
# exposure scored, the manual pages, the commented settings file, and releases made by
# scripts/release installed (or, once edited, refused) by the packaged app's updater.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"

work=$(mktemp -d)
service_pid=''
# The service is started inside a check's subshell, so its pid travels through a file.
stop_service() {
  if [ -f "$work/service.pid" ]; then
    service_pid=$(cat "$work/service.pid")
    rm -f "$work/service.pid"
  fi
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null
    while kill -0 "$service_pid" 2>/dev/null; do sleep 0.05; done
    service_pid=''
  fi
}
cleanup() {
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
# check DESCRIPTION COMMAND...: runs one check, reports it, and goes on either way.
check() {
  local what=$1
  shift
  local log
  if log=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what"
    printf '%s\n' "$log" | tail -20 | sed 's/^/     /'
  fi
}
finish() {
  kinlet_record_counts "$passed" "$failed"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "${1:-0}" -eq 0 ]
}

version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' config/app_config.h)
arch=$(dpkg --print-architecture)
app_deb=$work/debs/quarn-kinlet_${version}_${arch}.deb
service_deb=$work/debs/quarn-service_${version}_${arch}.deb
if ! scripts/package "$work/debs"; then
  failed=1
  finish
  exit 1
fi

check "both packages are named by the app's version ($version)" test -f "$app_deb" -a -f "$service_deb"

has_fields() { # DEB FIELD REGEX...
  local deb=$1 field=$2 value
  shift 2
  value=$(dpkg-deb -f "$deb" "$field") || return 1
  for want in "$@"; do grep -Eq "$want" <<<"$value" || { echo "$field: $value"; echo "lacks $want"; return 1; }; done
}
holds() { # DEB PATH...
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb") || return 1
  for path in "$@"; do grep -Eq " \\.$path( |$)" <<<"$listing" || { echo "$listing"; echo "lacks $path"; return 1; }; done
}
check "the app's dependencies come from its libraries, and name those it opens on demand" has_fields "$app_deb" Depends 'libc6' 'libwebkit2gtk-4\.1' 'libgtk-3' 'libsodium' 'libpulse0' 'libcurl4'
check "the service's dependencies come from its libraries" has_fields "$service_deb" Depends 'libc6' 'libsqlite3' 'libpq5' 'libhiredis'
check "both carry version $version" bash -c \
  "[ \"\$(dpkg-deb -f '$app_deb' Version) \$(dpkg-deb -f '$service_deb' Version)\" = '$version $version' ]"
check "the app package holds the program, its command-line program, desktop entry, icons, metainfo, manual" holds "$app_deb" \
  /usr/bin/quarn-kinlet /usr/bin/quarn-kinlet-cli /usr/share/applications/quarn-kinlet.desktop \
  /usr/share/icons/hicolor/32x32/apps/quarn-kinlet.png /usr/share/icons/hicolor/128x128/apps/quarn-kinlet.png \
  /usr/share/icons/hicolor/256x256/apps/quarn-kinlet.png /usr/share/metainfo/com.quarn.kinlet.metainfo.xml \
  /usr/share/man/man1/quarn-kinlet.1.gz /usr/share/man/man1/quarn-kinlet-cli.1.gz /usr/share/doc/quarn-kinlet/copyright
check "the service package holds the program, unit, settings, manual" holds "$service_deb" \
  /usr/bin/quarn-service /lib/systemd/system/quarn-service.service /etc/default/quarn-service \
  /usr/share/man/man1/quarn-service.1.gz /usr/share/doc/quarn-service/copyright
check "the settings file is a conffile readable by root only" bash -c "
  dpkg-deb --ctrl-tarfile '$service_deb' | tar -xO ./conffiles | grep -qx /etc/default/quarn-service &&
  dpkg-deb -c '$service_deb' | grep -E '^-rw------- root/root .* \\./etc/default/quarn-service\$'"
echo "--- dpkg-deb -I $(basename "$service_deb")"
dpkg-deb -I "$service_deb" | sed -n '/Package:/,$p'

if command -v lintian >/dev/null; then
  check "lintian finds no errors" lintian --fail-on error --suppress-tags-from-file /dev/null "$app_deb" "$service_deb"
  lintian "$app_deb" "$service_deb" | sed 's/^/     lintian: /' | sort | uniq -c | sort -rn | head -20
fi

# A throw-away root: dpkg installs both with its own database there; the maintainer scripts run
# outside it with DPKG_ROOT set and leave this machine alone. Every path is installed, whatever a
# minimal container's dpkg configuration excludes (manual pages, documentation).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_as=()
[ "$(id -u)" -eq 0 ] || dpkg_as=(--force-not-root)
check "dpkg installs both packages into a throw-away root" \
  env PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" --log=/dev/null "${dpkg_as[@]}" --force-depends \
  --force-script-chrootless --path-include='*' -i "$app_deb" "$service_deb"
check "dpkg reports both installed" bash -c \
  "dpkg --root='$root' -l quarn-kinlet quarn-service | grep -c '^ii' | grep -qx 2"

check "the desktop entry validates" desktop-file-validate "$root/usr/share/applications/quarn-kinlet.desktop"
check "the AppStream metainfo validates" appstreamcli validate --no-net "$root/usr/share/metainfo/com.quarn.kinlet.metainfo.xml"
check "the packaged app answers --help" bash -c "'$root/usr/bin/quarn-kinlet' --help | grep -q -- --automation"
check "the packaged app reports version $version" bash -c \
  "[ \"\$('$root/usr/bin/quarn-kinlet' --version)\" = 'quarn-kinlet $version' ]"

# The speech engine as installed: whisper.cpp, ggml and ggml's CPU modules in the app's private
# library directory, and the packaged command-line program transcribing from there (a miniature
# model with random weights, a silent microphone) on the module made for this processor.
speech=/usr/lib/quarn-kinlet
check "the app package holds the speech libraries and ggml's CPU modules" holds "$app_deb" \
  $speech/libwhisper.so.1 $speech/libggml.so.0 $speech/libggml-base.so.0 $speech/libggml-cpu-haswell.so \
  $speech/libggml-cpu-skylakex.so $speech/libggml-cpu-icelake.so $speech/libggml-cpu-alderlake.so
# The module ggml ranks first here, from the processor's flags.
best_cpu_module() {
  local flags
  flags=" $(sed -n 's/^flags[[:space:]]*: //p' /proc/cpuinfo | head -1) "
  if [[ $flags == *" avx512f "* && $flags == *" avx512vbmi "* && $flags == *" avx512_vnni "* ]]; then
    echo icelake
  elif [[ $flags == *" avx512f "* ]]; then
    echo skylakex
  elif [[ $flags == *" avx_vnni "* ]]; then
    echo alderlake
  else
    echo haswell
  fi
}
packaged_cli_transcribes() {
  local data=$work/speech/data status
  mkdir -p "$data/com.quarn.kinlet/models" "$work/speech/home"
  "$KINLET_BUILD_DIR/bench/whisper/bench_whisper" --generate "$data/com.quarn.kinlet/models/ggml-tiny.en.bin" \
    --miniature >/dev/null || return 1
  silent_microphone_start "$work/speech/pulse" || return 1
  HOME=$work/speech/home XDG_DATA_HOME=$data "$root/usr/bin/quarn-kinlet-cli" --transcribe 2 \
    >"$work/speech/out" 2>"$work/speech/err"
  status=$?
  silent_microphone_stop
  cat "$work/speech/out" "$work/speech/err"
  [ "$status" -eq 0 ] && grep -q '"running"' "$work/speech/out" &&
    grep -qF "$(best_cpu_module) CPU module ($root$speech/libggml-cpu-$(best_cpu_module).so)" "$work/speech/err"
}
if [ -x "$KINLET_BUILD_DIR/bench/whisper/bench_whisper" ]; then
  source tests/whisper/silent_microphone.sh
  check "the packaged command-line program transcribes on the $(best_cpu_module) CPU module from $speech" \
    packaged_cli_transcribes
fi

unit=$root/lib/systemd/system/quarn-service.service
# The service as its unit starts it: ExecStart, the unit's Environment= (state directory under the
# throw-away root), then the installed settings file, then only the listen address changed.
start_service_like_unit() {
  local port state exec_start env_line
  port=$(kinlet_free_port)
  state=$work/state
  mkdir -p "$state/quarn-service"
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  env_line=$(sed -n 's/^Environment=//p' "$unit" | sed "s|%S|$state|g")
  (
    set -a
    export $env_line
    . "$root/etc/default/quarn-service"
    QUARN_LISTEN=127.0.0.1:$port
    exec "$root$exec_start"
  ) >"$work/service.log" 2>&1 &
  service_pid=$!
  echo "$service_pid" >"$work/service.pid"
  for _ in $(seq 100); do
    if curl -sf "http://127.0.0.1:$port/healthz" | grep -q '"ok":true'; then
      [ -f "$state/quarn-service/$(ls "$state/quarn-service" | head -1)" ] || {
        echo "no database in the state directory"
        return 1
      }
      return 0
    fi
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/service.log"
  return 1
}
check "the packaged service, started as its unit does, answers /healthz and keeps its data in the state directory" \
  start_service_like_unit
stop_service

# verify looks for the program on this machine: a copy of the unit names the one in the root.
mkdir -p "$work/unit"
sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$work/unit/quarn-service.service"
# It only warns about unknown settings: any output fails the check.
check "systemd-analyze verifies the unit" bash -c "
  out=\$(systemd-analyze verify --man=false '$work/unit/quarn-service.service' 2>&1) && [ -z \"\$out\" ] ||
  { echo \"\$out\"; exit 1; }"
security=$(systemd-analyze security --offline=true --threshold=12 "$unit" 2>&1)
check "the unit's exposure is at most 1.2" test $? -eq 0
grep 'Overall exposure' <<<"$security"

check "the service's manual page renders every flag" bash -c "
  page=\$(MANWIDTH=100 man -l '$root/usr/share/man/man1/quarn-service.1.gz' 2>/dev/null) &&
  for flag in \$('$root/usr/bin/quarn-service' --help | sed -n 's/^  \\(--[a-z-]*\\).*/\\1/p'); do
    grep -q -- \"\$flag\" <<<\"\$page\" || { echo \"missing \$flag\"; exit 1; }
  done"
check "the app's manual page renders" bash -c \
  "MANWIDTH=100 man -l '$root/usr/share/man/man1/quarn-kinlet.1.gz' 2>/dev/null | grep -q 'quarn-kinlet'"
check "the settings file names every environment variable of --help, commented out" bash -c "
  vars=\$('$root/usr/bin/quarn-service' --help | sed -n 's/^ *env: \\([A-Z_]*\\)/\\1/p') &&
  [ -n \"\$vars\" ] && ! grep -Ev '^(#|\$)' '$root/etc/default/quarn-service' &&
  for v in \$vars; do grep -q \"^#\$v=\" '$root/etc/default/quarn-service' || { echo \"missing \$v\"; exit 1; }; done"

# Releases made by scripts/release against the packaged app and service.
cd tests/e2e
KINLET_BIN="$root/usr/bin/quarn-kinlet" KINLET_SERVICE_BIN="$root/usr/bin/quarn-service" \
  kinlet_node_test release.test.mjs
release_status=$?
cd "$KINLET_ROOT"
finish "$release_status"
