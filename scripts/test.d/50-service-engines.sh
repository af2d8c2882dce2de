#!/usr/bin/env bash
# quarn-service against its production engines: starts a private PostgreSQL and Redis (free ports,
# temporary data directories), runs the API suite on PostgreSQL, then the two-instance suite on
# PostgreSQL + Redis (including restarts of both), and always stops and removes what it started.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"

api_tests=$KINLET_BUILD_DIR/tests/service/test_service_api
cluster_tests=$KINLET_BUILD_DIR/tests/service/test_service_cluster
say() { printf '[service-engines] %s\n' "$*"; }
source "$KINLET_ROOT/scripts/engines.sh"

if [ ! -x "$api_tests" ] || [ ! -x "$cluster_tests" ]; then
  say "service tests not built in $KINLET_BUILD_DIR"
  exit 1
fi
engines_check_tools || exit 1

work=$(mktemp -d /tmp/quarn-engines-XXXXXX)
engines_work=$work
cleanup() {
  engines_stop
  rm -rf "$work"
}
trap cleanup EXIT

engines_start || exit 1
# Helpers the two-instance suite calls to restart the servers while it runs.
engines_restart_scripts

export QUARN_TEST_DATABASE_URL="$engines_database_url"
export QUARN_TEST_REDIS_URL="$engines_redis_url"
export QUARN_TEST_RESTART_REDIS="$work/restart-redis.sh"
export QUARN_TEST_RESTART_POSTGRES="$work/restart-postgres.sh"

passed=0
failed=0
count() {
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
t, f, e, s = (int(r.get(k, 0)) for k in ("tests", "failures", "errors", "disabled"))
print(t - f - e - s, f + e)
PY
}
run_suite() {
  local name=$1
  shift
  say "$name"
  "$@" --gtest_output="xml:$work/$name.xml"
  local rc=$?
  if [ -f "$work/$name.xml" ]; then
    read -r p f < <(count "$work/$name.xml")
    passed=$((passed + p))
    failed=$((failed + f))
  elif [ $rc -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ $rc -eq 0 ]
}

status=0
# The whole API suite on PostgreSQL (in-process bus), then the streams again over Redis.
QUARN_TEST_REDIS_URL= run_suite postgres "$api_tests" || status=1
run_suite postgres-redis-streams "$api_tests" --gtest_filter='Stream*:RoomsAndCalls*:Operations.Metrics*:Operations.Demo*' || status=1
run_suite cluster "$cluster_tests" || status=1

[ -n "${KINLET_TEST_COUNTS:-}" ] && echo "$passed $failed" >>"$KINLET_TEST_COUNTS"
say "passed $passed, failed $failed"
exit $status
