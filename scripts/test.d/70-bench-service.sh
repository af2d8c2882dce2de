#!/usr/bin/env bash
# Short run of the quarn-service benchmarks (bench/service/run.sh --short): prints the presence
# throughput ratio against nginx and the stream memory and delay figures; then message search over
# 50,000 messages beside sqlite3 running the same query (bench/service/search.py --short). Figures
# are reported, not asserted; the stage fails only when a benchmark cannot run.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"

search_bench() {
  local result
  result=$(python3 bench/service/search.py "$KINLET_BUILD_DIR/bin/quarn-service" --short) || return 1
  python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
s, ref = r["service"], r["reference"]
print(f"[bench-service] message search over {r['messages']} messages in {r['conversations']} conversations, "
      f"{r['queries']} queries x {r['rounds']} rounds: GET /api/messages/search p50 {s['p50_ms']} ms "
      f"{s['p50_spread_ms']}, p95 {s['p95_ms']} ms {s['p95_spread_ms']} (target p95 <= {r['target_p95_ms']} ms: "
      f"{'met' if r['met'] else 'not met'}); sqlite3 on the same file p50 {ref['p50_ms']} ms, p95 {ref['p95_ms']} ms")
PY
}

if bash bench/service/run.sh --short && search_bench; then
  [ -n "${KINLET_TEST_COUNTS:-}" ] && echo "1 0" >>"$KINLET_TEST_COUNTS"
  exit 0
fi
[ -n "${KINLET_TEST_COUNTS:-}" ] && echo "0 1" >>"$KINLET_TEST_COUNTS"
exit 1
