# A private PostgreSQL and Redis for the service's tests and benchmarks: free ports, data under a
# work directory, started and stopped by these functions. Source after lib.sh; set `engines_work`.
#   engines_start   starts both; sets pg_port, redis_port, pg_opts, engines_database_url, engines_redis_url
#   engines_stop    stops both (also a server restarted detached by the restart scripts)
#   engines_restart_scripts   writes $engines_work/restart-redis.sh and restart-postgres.sh
pg_bin=/usr/lib/postgresql/15/bin
redis_pid=

# PostgreSQL refuses to run as root: use its own system account when we are root.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

engines_check_tools() {
  local tool
  for tool in "$pg_bin/initdb" "$pg_bin/pg_ctl" "$(command -v redis-server)"; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup installs it)"; return 1; }
  done
}

start_redis() {
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$engines_work/redis" \
    --logfile "$engines_work/redis/redis.log" --daemonize no &
  redis_pid=$!
  echo "$redis_pid" >"$engines_work/redis.pid"
  for _ in $(seq 100); do
    redis-cli -p "$redis_port" ping >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "redis did not start"; cat "$engines_work/redis/redis.log"; return 1
}

pg_ctl_cmd() { as_pg "$pg_bin/pg_ctl" -D "$engines_work/pg" -l "$engines_work/pg.log" "$@"; }

engines_start() {
  pg_port=$(kinlet_free_port)
  redis_port=$(kinlet_free_port)
  mkdir -p "$engines_work/redis" "$engines_work/pg" "$engines_work/sock"
  chmod 755 "$engines_work"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$engines_work/pg" "$engines_work/sock" && touch "$engines_work/pg.log" && chown postgres "$engines_work/pg.log"
  fi
  as_pg "$pg_bin/initdb" -D "$engines_work/pg" -U quarn --auth=trust -E UTF8 >"$engines_work/initdb.log" 2>&1 ||
    { echo "initdb failed"; cat "$engines_work/initdb.log"; return 1; }
  pg_opts="-p $pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$engines_work/sock -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off -c max_connections=${ENGINES_PG_CONNECTIONS:-200}"
  pg_ctl_cmd -o "$pg_opts" -w start >/dev/null || { echo "postgres did not start"; cat "$engines_work/pg.log"; return 1; }
  start_redis || return 1
  engines_database_url="postgres://quarn@127.0.0.1:$pg_port/postgres"
  engines_redis_url="redis://127.0.0.1:$redis_port"
}

engines_stop() {
  if [ -n "$redis_pid" ]; then
    kill "$redis_pid" 2>/dev/null
    wait "$redis_pid" 2>/dev/null
    redis_pid=
  fi
  # A server started by the restart script runs detached; its pid is in the file. It is waited for:
  # until it is gone it may still write its log into the directory the caller removes next.
  if [ -f "$engines_work/redis.pid" ]; then
    local detached
    detached=$(cat "$engines_work/redis.pid")
    kill "$detached" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$detached" 2>/dev/null || break; sleep 0.05; done
  fi
  [ -f "$engines_work/pg/postmaster.pid" ] && pg_ctl_cmd stop -m immediate >/dev/null 2>&1
  return 0
}

engines_restart_scripts() {
  cat >"$engines_work/restart-redis.sh" <<SH
#!/usr/bin/env bash
kill \$(cat "$engines_work/redis.pid") 2>/dev/null
for _ in \$(seq 100); do kill -0 \$(cat "$engines_work/redis.pid") 2>/dev/null || break; sleep 0.05; done
redis-server --port $redis_port --bind 127.0.0.1 --save '' --appendonly no --dir "$engines_work/redis" \
  --logfile "$engines_work/redis/redis.log" --daemonize yes --pidfile "$engines_work/redis.pid"
for _ in \$(seq 100); do redis-cli -p $redis_port ping >/dev/null 2>&1 && exit 0; sleep 0.1; done
exit 1
SH
  cat >"$engines_work/restart-postgres.sh" <<SH
#!/usr/bin/env bash
$(declare -f as_pg)
as_pg "$pg_bin/pg_ctl" -D "$engines_work/pg" -l "$engines_work/pg.log" -o "$pg_opts" -m fast -w restart >/dev/null
SH
  chmod +x "$engines_work"/restart-*.sh
}
