#!/usr/bin/env bash
# Fuzzes the sign-in callback's request handling for a short time (KINLET_FUZZ_SECONDS, default 60)
# and reports executions, time and crashes. A longer run: see fuzz/README.md.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${KINLET_BUILD_DIR:-build/release}
seconds=${KINLET_FUZZ_SECONDS:-60}
counts=${KINLET_TEST_COUNTS:-/dev/null}

record() { echo "$1 $2" >>"$counts"; }

if ! fuzzer=$(fuzz/build.sh "$build_dir/fuzz" | tail -n 1) || [ ! -x "$fuzzer" ]; then
  echo "parse_callback fuzzer: build failed"
  record 0 1
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/parse_callback/* "$work/corpus/"

start=$(date +%s)
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -dict=fuzz/parse_callback.dict -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
status=$?
elapsed=$(( $(date +%s) - start ))

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
crashes=$(find "$work/artifacts" -type f | wc -l)
echo "parse_callback fuzzer: ${executions:-0} executions in ${elapsed} s, ${crashes} crashes (exit status $status)"

if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  tail -n 40 "$work/log"
  mkdir -p "$build_dir/fuzz/crashes"
  cp "$work"/artifacts/* "$build_dir/fuzz/crashes/" 2>/dev/null || true
  echo "crash inputs kept in $build_dir/fuzz/crashes"
  record 0 1
  exit 1
fi
record 1 0
