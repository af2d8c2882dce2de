#!/usr/bin/env bash
# Short run of the coding-context benchmark: our readers against the sqlite3 shell on the same
# generated database. It prints ratios and fails only when the benchmark itself cannot run.
set -uo pipefail
bench="$KINLET_BUILD_DIR/bench/context_extractor/bench_context_extractor"
if [ ! -x "$bench" ]; then
  echo "bench_context_extractor was not built" >&2
  echo "0 1" >>"$KINLET_TEST_COUNTS"
  exit 1
fi
if "$bench" --short; then
  echo "1 0" >>"$KINLET_TEST_COUNTS"
else
  echo "0 1" >>"$KINLET_TEST_COUNTS"
  exit 1
fi
