#!/usr/bin/env bash
# Four quarn-service instances on one PostgreSQL and one Redis behind nginx (all on loopback), with
# simulated app clients spread across them by the balancer: each client holds a message stream, reads
# presence every 6 s as versioned deltas and publishes every 300 s, while some send messages, pair
# requests and calls. One instance is killed with SIGKILL mid-run and started again. Reports read
# latency, presence staleness, events lost/duplicated/out of order (must be 0) and bytes per client
# per minute, with the CPU of the instances, the databases and nginx.
#
#   bench/cluster/run.sh [--short] [--clients N] [--seconds S]
#     full: 5,000 clients for 120 s; --short: 600 clients for 40 s (scripts/test)
# The load generator is one Python process: on a 2-core machine it tops out near 5,000 clients (its
# own event loop then adds to the latency it measures), and a process here may hold 20,000 open files
# (the balancer holds two per client, hence its two workers).
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
source "$KINLET_ROOT/scripts/engines.sh"
cd "$KINLET_ROOT"

clients=5000
seconds=120
instances=4
while [ $# -gt 0 ]; do
  case $1 in
    --short) clients=600; seconds=40 ;;
    --clients) clients=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
  shift
done
kill_at=$((seconds / 3))

bin=$KINLET_BUILD_DIR/bin/quarn-service
say() { printf '[bench-cluster] %s\n' "$*"; }
[ -x "$bin" ] || { say "no $bin"; exit 1; }
command -v nginx >/dev/null || { say "nginx missing (scripts/setup installs it)"; exit 1; }
engines_check_tools || exit 1
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/quarn-cluster-XXXXXX)
engines_work=$work
ports=()
pids=()
nginx_pid=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  engines_stop
  rm -rf "$work"
}
trap cleanup EXIT

ENGINES_PG_CONNECTIONS=400 engines_start || exit 1

# Instance i on ports[i]; its pid in pids[i] and in $work/instance-i.pid (for the kill command).
start_instance() {
  local i=$1
  "$bin" --listen "127.0.0.1:${ports[$i]}" --database "$engines_database_url" --redis "$engines_redis_url" \
    --dev-login --state-secret cluster-bench --rate-limit 0 --write-rate 0 --quiet --max-streams 1000000 \
    --anonymous-per-address 1000000 --streams-per-user 1000000 --watch-streams-per-address 1000000 \
    >>"$work/instance-$i.out" 2>>"$work/instance-$i.err" &
  pids[$i]=$!
  echo "${pids[$i]}" >"$work/instance-$i.pid"
  for _ in $(seq 200); do
    curl -sf "http://127.0.0.1:${ports[$i]}/healthz" >/dev/null && return 0
    sleep 0.05
  done
  say "instance $i did not start"; tail -5 "$work/instance-$i.err"; return 1
}

for i in $(seq 0 $((instances - 1))); do
  ports[$i]=$(kinlet_free_port)
  start_instance "$i" || exit 1
done

# The balancer: round robin, streams unbuffered and held open, keep-alive to the instances.
lb_port=$(kinlet_free_port)
mkdir -p "$work/nginx"
{
  echo "worker_processes 2; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log warn; daemon off;"
  echo "events { worker_connections 19000; }"
  echo "http { client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;"
  # The instances' own time for each presence read, as the balancer saw it (the clients' figure
  # also holds their own event loop's delay).
  echo "  log_format upstream '\$upstream_response_time';"
  echo "  map \$uri \$presence_read { /api/v2/presence 1; default 0; }"
  echo "  access_log $work/nginx/presence.log upstream if=\$presence_read;"
  echo "  upstream quarn { keepalive 256;"
  for i in $(seq 0 $((instances - 1))); do echo "    server 127.0.0.1:${ports[$i]} max_fails=1 fail_timeout=2s;"; done
  echo "  }"
  echo "  server { listen 127.0.0.1:$lb_port;"
  echo "    location / { proxy_pass http://quarn; proxy_http_version 1.1; proxy_set_header Connection \"\";"
  echo "      proxy_buffering off; proxy_read_timeout 1h; proxy_next_upstream error timeout; } }"
  echo "}"
} >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$lb_port/healthz" >/dev/null && break; sleep 0.05; done

victim=$((instances - 1))
cat >"$work/kill.sh" <<SH
#!/usr/bin/env bash
kill -KILL \$(cat "$work/instance-$victim.pid")
SH
cat >"$work/restart.sh" <<SH
#!/usr/bin/env bash
touch "$work/restart-now"
SH

chmod +x "$work/kill.sh" "$work/restart.sh"

cpu_ticks() {  # utime + stime of the given processes and their children
  local total=0 pid child
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
      total=$((total + $(awk '{print $14 + $15}' "/proc/$child/stat" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
pg_pid=$(head -1 "$work/pg/postmaster.pid")

say "$instances instances on PostgreSQL + Redis behind nginx; $clients clients for ${seconds}s; instance $victim killed at ${kill_at}s"
python3 bench/cluster/clients.py "127.0.0.1:$lb_port" --clients "$clients" --seconds "$seconds" --kill-at "$kill_at" \
  --restart-after 5 --kill-cmd "$work/kill.sh" --restart-cmd "$work/restart.sh" --ready-file "$work/ready" \
  >"$work/result.json" &
client_pid=$!
# The instances belong to this shell, so the restart the clients ask for (by file) happens here. CPU is
# counted from the end of the set-up (every client signed in and published) to the end of the run; the
# killed instance's share before the kill is not in it.
declare -A base last  # CPU ticks of each process (with its children) at the start and at the last look
measured_from= measured_to=
restarted=0
watched() { echo "${pids[@]}" "$pg_pid" "$(cat "$work/redis.pid")" "$nginx_pid"; }
while kill -0 "$client_pid" 2>/dev/null; do
  if [ $restarted -eq 0 ] && [ -f "$work/restart-now" ]; then
    restarted=1
    wait "${pids[$victim]}" 2>/dev/null
    start_instance "$victim" && say "instance $victim started again"
    [ -n "$measured_from" ] && base[${pids[$victim]}]=0
  fi
  if [ -z "$measured_from" ] && [ -f "$work/ready" ]; then
    measured_from=$(date +%s.%N)
    for pid in $(watched); do base[$pid]=$(cpu_ticks "$pid"); done
  fi
  if [ -n "$measured_from" ]; then
    for pid in $(watched); do [ -r "/proc/$pid/stat" ] && last[$pid]=$(cpu_ticks "$pid"); done
    measured_to=$(date +%s.%N)
  fi
  sleep 0.5
done
wait "$client_pid"
result=$(cat "$work/result.json")
[ -n "$result" ] || { say "the clients failed"; for i in $(seq 0 $((instances - 1))); do tail -3 "$work/instance-$i.err"; done; exit 1; }
if [ -n "$measured_from" ]; then
  instance_ticks=0 other_ticks=0
  for pid in "${!last[@]}"; do
    used=$((last[$pid] - ${base[$pid]:-0}))
    if [ "$pid" = "$pg_pid" ] || [ "$pid" = "$nginx_pid" ] || [ "$pid" = "$(cat "$work/redis.pid")" ]; then
      other_ticks=$((other_ticks + used))
    else
      instance_ticks=$((instance_ticks + used))
    fi
  done
  read -r instances_cpu others_cpu < <(python3 -c "
t = $(getconf CLK_TCK) * ($measured_to - $measured_from) / 100
print(round($instance_ticks / t, 1), round($other_ticks / t, 1))")
  say "CPU while running, in % of one core: the instances together ${instances_cpu}, PostgreSQL + Redis + nginx ${others_cpu} ($(nproc) cores; the clients use the rest)"
fi
python3 - "$work/nginx/presence.log" <<'PY'
import sys
times = sorted(float(t) * 1000 for line in open(sys.argv[1]) for t in line.split(",")[-1:] if t.strip() not in ("", "-"))
if times:
    at = lambda p: times[min(len(times) - 1, int(p / 100 * len(times)))]
    print(f"[bench-cluster] presence reads as the balancer saw them (the instances' time): p50 {at(50):.1f} ms, "
          f"p99 {at(99):.1f} ms over {len(times)} reads (target p99 <= 200 ms)")
PY
python3 - "$result" "$(nproc)" <<'PY'
import json, sys
r, cores = json.loads(sys.argv[1]), int(sys.argv[2])
print(f"[bench-cluster] {r['clients']} clients (set-up {r['setup_seconds']} s), {r['run_seconds']} s run, "
      f"{r['reads_per_second']} presence reads/s ({r['delta_answers']} deltas, {r['full_answers']} full, {r['read_errors']} failed)")
print(f"[bench-cluster]   read latency p50 {r['read_p50_ms']} ms, p99 {r['read_p99_ms']} ms (target p99 <= 200 ms); "
      f"{r['bytes_per_client_minute']} bytes per client per minute")
print(f"[bench-cluster]   presence staleness (publish -> seen in another client's next read) p50 {r['staleness_p50_ms']} ms, "
      f"p99 {r['staleness_p99_ms']} ms over {r['publishes']} publishes (the read cadence is 6 s)")
print(f"[bench-cluster]   events: {r['events_sent']} sent, {r['events_lost']} lost, {r['events_duplicated']} duplicated, "
      f"{r['events_out_of_order']} out of order (target: 0 each), across the SIGKILL; "
      f"{r['stream_reconnects']} stream reconnections, {r['stream_refusals']} refused")
bad = r['events_lost'] or r['events_duplicated'] or r['events_out_of_order']
for line in r['examples']:
    print(f"[bench-cluster]   {line}")
sys.exit(1 if bad else 0)
PY
