#!/usr/bin/env bash
# quarn-service against its production engines: starts a private PostgreSQL and Redis (free ports,
# temporary data directories), runs the API suite on PostgreSQL, then the two-instance suite on
# PostgreSQL + Redis (including restarts of both), and always stops and removes what it started.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"

api_tests=$KINLET_BUILD_DIR/tests/service/test_service_api
cluster_tests=$KINLET_BUILD_DIR/tests/service/test_service_cluster
pg_bin=/usr/lib/postgresql/15/bin
say() { printf '[service-engines] %s\n' "$*"; }

if [ ! -x "$api_tests" ] || [ ! -x "$cluster_tests" ]; then
  say "service tests not built in $KINLET_BUILD_DIR"
  exit 1
fi
for tool in "$pg_bin/initdb" "$pg_bin/pg_ctl" "$(command -v redis-server)"; do
  [ -x "$tool" ] || { say "missing $tool (scripts/setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/quarn-engines-XXXXXX)
chmod 755 "$work"
pg_port=$(kinlet_free_port)
redis_port=$(kinlet_free_port)
redis_pid=

# PostgreSQL refuses to run as root: use its own system account when we are root.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

start_redis() {
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$work/redis" \
    --logfile "$work/redis/redis.log" --daemonize no &
  redis_pid=$!
  for _ in $(seq 100); do
    redis-cli -p "$redis_port" ping >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  say "redis did not start"; cat "$work/redis/redis.log"; return 1
}

stop_redis() {
  if [ -n "$redis_pid" ]; then
    kill "$redis_pid" 2>/dev/null
    wait "$redis_pid" 2>/dev/null
    redis_pid=
  fi
}

pg_ctl_cmd() { as_pg "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" "$@"; }

cleanup() {
  stop_redis
  # A server started by the restart helper runs detached; its pid is in the file.
  [ -f "$work/redis.pid" ] && kill "$(cat "$work/redis.pid")" 2>/dev/null
  [ -f "$work/pg/postmaster.pid" ] && pg_ctl_cmd stop -m immediate >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/redis" "$work/pg" "$work/sock"
[ "$(id -u)" -eq 0 ] && chown postgres "$work/pg" "$work/sock" && touch "$work/pg.log" && chown postgres "$work/pg.log"
as_pg "$pg_bin/initdb" -D "$work/pg" -U quarn --auth=trust -E UTF8 >"$work/initdb.log" 2>&1 ||
  { say "initdb failed"; cat "$work/initdb.log"; exit 1; }
pg_opts="-p $pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$work/sock -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off -c max_connections=200"
pg_ctl_cmd -o "$pg_opts" -w start >/dev/null || { say "postgres did not start"; cat "$work/pg.log"; exit 1; }
start_redis || exit 1

# Helpers the two-instance suite calls to restart the servers while it runs.
cat >"$work/restart-redis.sh" <<SH
#!/usr/bin/env bash
kill \$(cat "$work/redis.pid") 2>/dev/null
for _ in \$(seq 100); do kill -0 \$(cat "$work/redis.pid") 2>/dev/null || break; sleep 0.05; done
redis-server --port $redis_port --bind 127.0.0.1 --save '' --appendonly no --dir "$work/redis" \
  --logfile "$work/redis/redis.log" --daemonize yes --pidfile "$work/redis.pid"
for _ in \$(seq 100); do redis-cli -p $redis_port ping >/dev/null 2>&1 && exit 0; sleep 0.1; done
exit 1
SH
cat >"$work/restart-postgres.sh" <<SH
#!/usr/bin/env bash
$(declare -f as_pg)
as_pg "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -o "$pg_opts" -m fast -w restart >/dev/null
SH
chmod +x "$work"/*.sh
echo "$redis_pid" >"$work/redis.pid"

export QUARN_TEST_DATABASE_URL="postgres://quarn@127.0.0.1:$pg_port/postgres"
export QUARN_TEST_REDIS_URL="redis://127.0.0.1:$redis_port"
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
