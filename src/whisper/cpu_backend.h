// ggml's CPU kernels come as modules, one per instruction set family (libggml-cpu-<variant>.so,
// see CMakeLists.txt); recognition runs on the best one this processor supports, chosen and
// registered with ggml before the first model loads.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kinlet::whisper {

struct CpuModule {
  std::string variant;  // "haswell", "skylakex", …: the file name's part after "libggml-cpu-"
  std::filesystem::path path;
  int score = 0;  // ggml's own ranking of the module on this processor; 0 = cannot run here
};

// The directory the speech modules live in: the one ggml's own library was loaded from (the
// programs find that through their RPATH, never through the current directory).
Result<std::filesystem::path> speech_module_directory();

// Refuses a file or directory that someone other than this user (or root) owns or could write:
// code loaded from it would not be ours.
Status check_not_writable_by_others(const std::filesystem::path& path);

// The highest-scoring libggml-cpu-*.so in `directory` (each module reports its own score without
// running instructions the processor may lack). Fails, saying why, when the directory is missing
// or writable by others, or when no module there loads and runs on this processor.
Result<CpuModule> choose_cpu_module(const std::filesystem::path& directory);

// Chooses the module in speech_module_directory() and registers it with ggml, once per process:
// later calls answer the first call's result.
Result<CpuModule> load_cpu_backend();

}  // namespace kinlet::whisper
