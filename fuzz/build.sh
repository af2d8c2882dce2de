#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer), apart
# from the main GCC build. Usage: fuzz/build.sh [OUTPUT_DIR]   (default build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root" \
  "$root/fuzz/parse_callback_fuzzer.cpp" \
  "$root/src/auth/login_callback.cpp" "$root/src/auth/auth_store.cpp" \
  "$root/src/mcp_setup/lossy_utf8.cpp" \
  "$root/common/utf8.cpp" "$root/common/home.cpp" "$root/common/atomic_file.cpp" "$root/common/html.cpp" \
  -o "$out/parse_callback_fuzzer"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root" \
  "$root/fuzz/agent_config_fuzzer.cpp" \
  "$root/src/mcp_setup/agent_config.cpp" "$root/src/mcp_setup/json_spans.cpp" "$root/src/mcp_setup/file_ops.cpp" \
  "$root/common/utf8.cpp" "$root/common/atomic_file.cpp" \
  -o "$out/agent_config_fuzzer"
echo "$out/agent_config_fuzzer"
echo "$out/parse_callback_fuzzer"
