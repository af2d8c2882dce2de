#!/usr/bin/env bash
# Short run of the quarn-service benchmarks (bench/service/run.sh --short): prints the presence
# throughput ratio against nginx and the stream memory and delay figures. Figures are reported,
# not asserted; the stage fails only when the benchmark cannot run.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"
if bash bench/service/run.sh --short; then
  [ -n "${KINLET_TEST_COUNTS:-}" ] && echo "1 0" >>"$KINLET_TEST_COUNTS"
  exit 0
fi
[ -n "${KINLET_TEST_COUNTS:-}" ] && echo "0 1" >>"$KINLET_TEST_COUNTS"
exit 1
