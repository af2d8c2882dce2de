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
