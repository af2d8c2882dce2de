# Shared by the scripts: paths and small helpers.
KINLET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KINLET_BUILD_DIR=${KINLET_BUILD_DIR:-$KINLET_ROOT/build/release}
export KINLET_ROOT KINLET_BUILD_DIR

kinlet_build() {
  cmake --preset release -S "$KINLET_ROOT" >/dev/null
  cmake --build "$KINLET_BUILD_DIR" -j "$(nproc)" "$@"
}

# A free TCP port on loopback.
kinlet_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Adds a stage's test counts to the closing line of scripts/test.
kinlet_record_counts() {
  if [ -n "${KINLET_TEST_COUNTS:-}" ]; then echo "$1 $2" >>"$KINLET_TEST_COUNTS"; fi
}

# Runs node's test runner on the given files/directories (from the current directory), records its
# pass/fail counts and answers its status.
kinlet_node_test() {
  local log
  log=$(mktemp)
  node --test --test-reporter=tap "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local pass fail
  pass=$(awk '/^# pass /{print $3}' "$log" | tail -1)
  fail=$(awk '/^# fail /{print $3}' "$log" | tail -1)
  kinlet_record_counts "${pass:-0}" "${fail:-0}"
  rm -f "$log"
  return "$rc"
}
