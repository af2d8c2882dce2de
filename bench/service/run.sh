#!/usr/bin/env bash
# quarn-service benchmarks, each against a reference measured in the same run on this machine:
#  1. GET /api/v2/presence with 1,000 online users: requests/s and p99 with wrk for the full list
#     (JSON and gzip) and one shared change list (100 users published again), against nginx serving
#     the same bytes as static files, in rounds alternating which goes first (target: at least 1.0 x
#     nginx).
#  2. Event streams: memory per idle stream over N open streams (target: at most 16 KB), and the
#     p99 delay from POST /api/messages to the recipient's "message" event at 1,000 messages/s
#     (target: at most 100 ms).
#  3. Calls and rooms: p50/p95 of concurrent call set-ups (initiate to answered, 11 requests) beside
#     one direct-message send per pair as the reference, and one broadcast room's chunk delivery
#     p50/p99 to its viewers at 10 chunks/s with the instance's CPU.
#  4. Presence under churn: the list read with wrk while 10 users publish 5 times a second each,
#     against the same reads without churn (target: at least 0.8) and nginx serving the same bytes.
#  5. Many online: N users with an idle stream each, publishing every 300 s, and N clients reading
#     the list every 6 s with gzip: with If-None-Match (the whole list whenever it changed), and as the
#     app reads it, only the changes since the version it holds: the instance's CPU, p99 read latency
#     and bytes per client per minute (targets at 10,000, reading changes: at most 50% of the machine's
#     CPU, p99 at most 100 ms, at most 30 KB per client per minute), beside nginx sending the same
#     compressed answers at the same rate.
# Usage: bench/service/run.sh [--short] [--presence]
#   --short: fewer streams and shorter runs, for scripts/test; --presence: only the first.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$KINLET_ROOT"

short=0
presence_only=0
for arg in "$@"; do
  case $arg in
    --short) short=1 ;;
    --presence) presence_only=1 ;;
    *) echo "usage: $0 [--short] [--presence]" >&2; exit 2 ;;
  esac
done
changed=100
if [ $short -eq 1 ]; then
  users=1000; wrk_seconds=2; presence_rounds=2; streams=1000; rate=1000; send_seconds=2; calls=50; viewers=200; room_seconds=3
  churn_users=2000; churn_seconds=3; churn_rounds=2
  online_users=1000; online_seconds=10
else
  users=1000; wrk_seconds=10; presence_rounds=5; streams=10000; rate=1000; send_seconds=5; calls=200; viewers=1000; room_seconds=10
  churn_users=10000; churn_seconds=10; churn_rounds=5
  online_users=10000; online_seconds=30
fi
bin=$KINLET_BUILD_DIR/bin/quarn-service
say() { printf '[bench-service] %s\n' "$*"; }
[ -x "$bin" ] || { say "no $bin"; exit 1; }
command -v wrk >/dev/null || { say "wrk missing (scripts/setup installs it)"; exit 1; }
command -v nginx >/dev/null || { say "nginx missing (scripts/setup installs it)"; exit 1; }

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/quarn-bench-XXXXXX)
chmod 755 "$work"
service_pid=
nginx_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_service() {
  local port=$1
  "$bin" --listen "127.0.0.1:$port" --data-dir "$work/data" --dev-login --rate-limit 0 --quiet \
    --max-streams 100000 --write-rate 0 --anonymous-per-address 100000 --streams-per-user 100000 --watch-streams-per-address 100000 >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && return 0
    sleep 0.1
  done
  say "service did not start"; cat "$work/service.err"; return 1
}

# Stops the service and forgets its data, so the next section starts empty.
stop_service() {
  kill "$service_pid"; wait "$service_pid" 2>/dev/null; service_pid=
  rm -rf "$work/data"
}

wrk_rate() {  # requests/s from wrk's summary
  wrk "$@" | awk '/^Requests\/sec:/ {print $2}'
}

# Serves a file as /api/v2/presence with nginx on a free port (sets nginx_port, nginx_pid); with
# "gzip" as the second argument the file is a gzip-compressed list and is labelled so.
serve_with_nginx() {
  local encoding=""
  [ "${2:-}" = gzip ] && encoding="location = /api/v2/presence { add_header Content-Encoding gzip; }"
  nginx_port=$(kinlet_free_port)
  rm -rf "$work/www" "$work/nginx"
  mkdir -p "$work/www/api/v2" "$work/nginx"
  cp "$1" "$work/www/api/v2/presence"
  chmod -R a+rX "$work/www"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/json;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    $encoding
    location ^~ /gzip/ { add_header Content-Encoding gzip; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/api/v2/presence" >/dev/null && break; sleep 0.1; done
}

# --- 1. presence list vs nginx ---------------------------------------------------------------
port=$(kinlet_free_port)
start_service "$port" || exit 1
say "publishing $users users, then $changed of them again"
mkdir -p "$work/bodies"
reads=$(python3 "$KINLET_ROOT/bench/service/presence_vs_nginx.py" setup "$port" --users "$users" --changed "$changed" \
  --out "$work/bodies") || { say "presence set-up failed"; tail -5 "$work/service.err"; exit 1; }
echo "$reads" >"$work/reads.json"
serve_with_nginx "$work/bodies/identity"
for body in identity gzip delta; do
  mkdir -p "$work/www/$body/api/v2"
  cp "$work/bodies/$body" "$work/www/$body/api/v2/presence"
  cmp -s <(curl -s "http://127.0.0.1:$nginx_port/$body/api/v2/presence") "$work/bodies/$body" || {
    say "nginx serves other bytes"; exit 1; }
done
chmod -R a+rX "$work/www"
result=$(python3 "$KINLET_ROOT/bench/service/presence_vs_nginx.py" measure "$port" "$nginx_port" --reads "$work/reads.json" \
  --seconds "$wrk_seconds" --rounds "$presence_rounds") || { say "presence benchmark failed"; exit 1; }
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
names = {"identity": "full list", "gzip": "full list gzip", "delta": "shared change list"}
for key, name in names.items():
    b = r[key]
    print(f"[bench-service] presence {name} ({b['bytes']} bytes): quarn-service {b['service_rps']} req/s, "
          f"nginx {b['nginx_rps']} req/s, ratio {b['ratio']} (rounds {b['ratio_spread'][0]}-{b['ratio_spread'][1]}, "
          f"medians of {r['rounds']} x {r['seconds']} s, order alternating; target >= 1.0); "
          f"p99 {b['service_p99_ms']} ms against {b['nginx_p99_ms']} ms")
PY
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; nginx_pid=
stop_service
[ "$presence_only" -eq 1 ] && exit 0

# --- 2. streams ---------------------------------------------------------------------------------
port=$(kinlet_free_port)
start_service "$port" || exit 1
say "opening $streams idle streams, then $rate messages/s for ${send_seconds}s"
result=$(python3 "$KINLET_ROOT/bench/service/streams.py" "$port" "$service_pid" --streams "$streams" --rate "$rate" \
  --seconds "$send_seconds") || { say "stream benchmark failed"; cat "$work/service.err" | tail -5; exit 1; }
say "streams: $result"
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
print(f"[bench-service] memory per idle stream {r['kb_per_stream']} KB (target <= 16); "
      f"message to event p50 {r['p50_ms']} ms, p99 {r['p99_ms']} ms at {r['achieved_rate']} msg/s (target p99 <= 100 ms); "
      f"{r['delivered']}/{r['messages']} delivered, {r['errors']} errors")
PY

stop_service

# --- 3. calls and rooms ---------------------------------------------------------------------------
port=$(kinlet_free_port)
start_service "$port" || exit 1
say "$calls concurrent call set-ups; one room with $viewers viewers at 10 chunks/s for ${room_seconds}s"
result=$(python3 "$KINLET_ROOT/bench/service/social.py" "$port" "$service_pid" --calls "$calls" --viewers "$viewers" \
  --chunks-per-second 10 --seconds "$room_seconds") || { say "calls and rooms benchmark failed"; tail -5 "$work/service.err"; exit 1; }
python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
print(f"[bench-service] call set-up p50 {r['setup_p50_ms']} ms, p95 {r['setup_p95_ms']} ms over {r['calls']} concurrent "
      f"(reference: one message send p50 {r['send_p50_ms']} ms, p95 {r['send_p95_ms']} ms; "
      f"ratio p50 {round(r['setup_p50_ms'] / max(r['send_p50_ms'], 0.1), 1)} for 11 requests)")
print(f"[bench-service] room: {r['viewers']} viewers, chunk delivery p50 {r['chunk_p50_ms']} ms, p99 {r['chunk_p99_ms']} ms, "
      f"{r['chunk_deliveries']}/{r['expected_deliveries']} delivered, {r['viewer_errors']} refused, "
      f"instance CPU {r['instance_cpu_percent']}%")
PY

stop_service

# --- 4. presence under churn ------------------------------------------------------------------------
port=$(kinlet_free_port)
start_service "$port" || exit 1
say "$churn_users online; reading the list with and without 10 publishers at 5/s"
result=$(python3 "$KINLET_ROOT/bench/service/presence_churn.py" "$port" --users "$churn_users" --publishers 10 --rate 5 \
  --seconds "$churn_seconds" --rounds "$churn_rounds" --body-out "$work/churn.json") || { say "churn benchmark failed"; tail -5 "$work/service.err"; exit 1; }
serve_with_nginx "$work/churn.json"
nginx_rps=$(wrk_rate -t2 -c64 -d"${churn_seconds}s" "http://127.0.0.1:$nginx_port/api/v2/presence")
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; nginx_pid=
python3 - "$result" "$nginx_rps" <<'PY'
import json, sys
r, nginx = json.loads(sys.argv[1]), float(sys.argv[2])
print(f"[bench-service] presence under churn ({r['users']} online, {r['bytes']} bytes, {r['publishes_per_second']} publishes/s): "
      f"{r['churn_rps']} req/s against {r['quiet_rps']} without churn (medians of {r['rounds']} rounds, order alternating), "
      f"ratio {r['churn_ratio']} (rounds {r['ratio_spread'][0]}-{r['ratio_spread'][1]}; target >= 0.8); "
      f"nginx {nginx} req/s, churn ratio to nginx {round(r['churn_rps'] / nginx, 3)}")
PY
stop_service

# --- 5. many online -------------------------------------------------------------------------------
port=$(kinlet_free_port)
start_service "$port" || exit 1
say "$online_users online, each with a stream, publishing every 300 s and reading the list every 6 s"
online=$KINLET_ROOT/bench/service/online.py
token=$(python3 "$online" setup "$port" --users "$online_users" --gzip-out "$work/online.gz") || {
  say "many-online set-up failed"; tail -5 "$work/service.err"; exit 1; }
quiet=$(python3 "$online" measure "$port" "$service_pid" --users "$online_users" --seconds "$online_seconds" --token "$token" --streams)
busy=$(python3 "$online" measure "$port" "$service_pid" --users "$online_users" --seconds "$online_seconds" --token "$token" --publish)
deltas=$(python3 "$online" measure "$port" "$service_pid" --users "$online_users" --seconds "$online_seconds" --token "$token" \
  --publish --deltas --delta-out "$work/delta.gz")
serve_with_nginx "$work/online.gz" gzip
# nginx's file never changes, so it would answer 304s; without validators it sends the whole list
# each time, as the service must while the list keeps changing.
reference=$(python3 "$online" measure "$nginx_port" "$nginx_pid" --users "$online_users" --seconds "$online_seconds" --no-revalidate)
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; nginx_pid=
delta_reference='{}'
if [ -s "$work/delta.gz" ]; then
  serve_with_nginx "$work/delta.gz" gzip
  delta_reference=$(python3 "$online" measure "$nginx_port" "$nginx_pid" --users "$online_users" --seconds "$online_seconds" --deltas)
  kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; nginx_pid=
fi
python3 - "$quiet" "$busy" "$reference" "$(nproc)" "$(stat -c %s "$work/online.gz")" "$deltas" "$delta_reference" <<'PY'
import json, sys
quiet, busy, ref = (json.loads(x) for x in sys.argv[1:4])
cores, gz = int(sys.argv[4]), int(sys.argv[5])
deltas, delta_ref = json.loads(sys.argv[6]), json.loads(sys.argv[7])
def line(name, r):
    return (f"{name}: {r['streams']} streams held, {r['reads_per_second']} reads/s, CPU {r['cpu_percent']}% of a core "
            f"({round(r['cpu_percent'] / cores, 1)}% of the machine), p50 {r['p50_ms']} ms, p99 {r['p99_ms']} ms, "
            f"{r['bytes_per_client_minute']} bytes per client per minute, {r['not_modified']} unchanged (304) of "
            f"{r['not_modified'] + r['full']}")
print(f"[bench-service] many online ({quiet['users']} users, "
      f"list {gz} bytes gzip-compressed)")
print("[bench-service]   " + line("nobody publishing", quiet))
print("[bench-service]   " + line("publishing every 300 s", busy) + f"; publishes {busy['publishes']}")
print("[bench-service]   " + line("nginx, same compressed list, no validator", ref))
print("[bench-service]   " + line("reading changes since the version held, publishing every 300 s", deltas)
      + f"; {deltas['delta']} changes, {deltas['full']} whole lists")
if delta_ref:
    print("[bench-service]   " + line("nginx, one of those compressed change answers", delta_ref))
met = (deltas['cpu_percent'] / cores <= 50 and deltas['p99_ms'] <= 100
       and deltas['bytes_per_client_minute'] <= 30_000)
print(f"[bench-service]   target (set for 10,000 online, reading changes): CPU <= 50% of the machine, p99 <= 100 ms "
      f"and <= 30 KB per client per minute; with {deltas['users']} online: {'met' if met else 'not met'}")
PY
