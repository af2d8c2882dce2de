#!/usr/bin/env bash
# Short scale-out run (bench/cluster/run.sh --short): four service instances on PostgreSQL + Redis
# behind nginx, simulated clients, one instance killed mid-run. Latency and bytes are reported, not
# asserted; the stage fails when an event is lost, repeated or reordered, or the run cannot start.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$KINLET_ROOT"
if bash bench/cluster/run.sh --short; then
  kinlet_record_counts 1 0
  exit 0
fi
kinlet_record_counts 0 1
exit 1
