#!/usr/bin/env bash
# Fuzzes the parsers of outside input for a short time each (KINLET_FUZZ_SECONDS, default 60): the
# sign-in callback's request handling and the agent configuration editor. Reports executions, time
# and crashes per target. A longer run: see fuzz/README.md.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${KINLET_BUILD_DIR:-build/release}
seconds=${KINLET_FUZZ_SECONDS:-60}
counts=${KINLET_TEST_COUNTS:-/dev/null}

record() { echo "$1 $2" >>"$counts"; }

if ! fuzz/build.sh "$build_dir/fuzz" >/dev/null; then
  echo "fuzzers: build failed"
  record 0 1
  exit 1
fi

# run_fuzzer NAME [DICTIONARY]: corpus from fuzz/corpus/NAME, artifacts kept on a crash.
run_fuzzer() {
  local name=$1 dict=${2:-}
  local fuzzer="$build_dir/fuzz/${name}_fuzzer"
  local work
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$name"/* "$work/corpus/"
  local start
  start=$(date +%s)
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 ${dict:+-dict="$dict"} \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
  local status=$?
  local elapsed=$(( $(date +%s) - start ))
  local executions crashes
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  crashes=$(find "$work/artifacts" -type f | wc -l)
  echo "$name fuzzer: ${executions:-0} executions in ${elapsed} s, ${crashes} crashes (exit status $status)"
  local failed=0
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    tail -n 40 "$work/log"
    mkdir -p "$build_dir/fuzz/crashes"
    cp "$work"/artifacts/* "$build_dir/fuzz/crashes/" 2>/dev/null || true
    echo "crash inputs kept in $build_dir/fuzz/crashes"
    failed=1
  fi
  rm -rf "$work"
  if [ "$failed" -ne 0 ]; then record 0 1; return 1; fi
  record 1 0
}

rc=0
run_fuzzer parse_callback fuzz/parse_callback.dict || rc=1
run_fuzzer agent_config || rc=1
exit $rc
