/*
 * Finds the directory that ggml's own shared library was loaded from and vets that directory and
 * each libggml-cpu-*.so file in it for ownership and write permission. It loads each remaining
 * file just long enough to ask it for a score, then registers the highest scorer with ggml.
 * load_cpu_backend runs the steps in order (directory, choice, registration) under a process-wide
 * once flag. The scan and the probing therefore happen on the first call only, and every later
 * call returns the stored result, a failure included.
 */
#include "whisper/cpu_backend.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModulePrefix = "libggml-cpu-";
constexpr std::string_view kModuleSuffix = ".so";

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

// The variant a module file is for, or none when the name is not a CPU module's.
std::optional<std::string> variant_of(const fs::path& file) {
  // Example: "libggml-cpu-haswell.so" yields "haswell". "libggml-cpu-.so" fails the length test,
  // so an empty variant is never returned.
  const std::string name = file.filename().string();
  if (name.size() <= kModulePrefix.size() + kModuleSuffix.size() || !name.starts_with(kModulePrefix) ||
      !name.ends_with(kModuleSuffix)) {
    return std::nullopt;
  }
  return name.substr(kModulePrefix.size(), name.size() - kModulePrefix.size() - kModuleSuffix.size());
}

// ggml_backend_score of one module; 0 when it does not load or does not run here.
int module_score(const fs::path& file) {
  // RTLD_NOW resolves every symbol at once, so a module whose dependencies cannot be resolved
  // fails here and scores 0. The handle is closed when the function returns.
  std::unique_ptr<void, LibraryCloser> handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) return 0;
  using ScoreFunction = int (*)();
  auto score = reinterpret_cast<ScoreFunction>(dlsym(handle.get(), "ggml_backend_score"));
  return score ? score() : 0;
}

}  // namespace

Result<fs::path> speech_module_directory() {
  Dl_info info{};
  // dladdr reports which loaded shared object holds the address of ggml_backend_load, so the
  // search follows wherever the loader actually found ggml.
  if (dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 || info.dli_fname == nullptr) {
    return error("cannot tell where ggml's library was loaded from");
  }
  std::error_code ec;
  const fs::path library = fs::canonical(info.dli_fname, ec);
  if (ec) return error("cannot resolve ggml's library path " + std::string(info.dli_fname));
  return library.parent_path();
}

Status check_not_writable_by_others(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return error(path.string() + " is missing");
  // Example: a directory owned by root with mode 0755 passes. One owned by another uid fails even
  // if only its owner can write to it.
  const bool owner_trusted = st.st_uid == 0 || st.st_uid == geteuid();
  // A group of its own (the user's private group) may write; a shared one may not.
  const bool group_writes = (st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid();
  if (!owner_trusted || group_writes || (st.st_mode & S_IWOTH) != 0) {
    return error(path.string() + " can be written by other users, so its code is not loaded");
  }
  return {};
}

Result<CpuModule> choose_cpu_module(const fs::path& directory) {
  if (Status trusted = check_not_writable_by_others(directory); !trusted) return error(trusted.error());
  std::error_code ec;
  fs::directory_iterator entries(directory, ec);
  if (ec) return error("cannot list " + directory.string() + ": " + ec.message());
  std::optional<CpuModule> best;
  int modules = 0;
  for (const fs::directory_entry& entry : entries) {
    const auto variant = variant_of(entry.path());
    // Names that fit the pattern but are not regular files are skipped before counting, so they
    // never inflate the "none loads" count.
    if (!variant || !entry.is_regular_file(ec)) continue;
    ++modules;
    if (!check_not_writable_by_others(entry.path())) continue;
    const int score = module_score(entry.path());
    // The strict comparison keeps the first of equal scores. Directory order is unspecified, so
    // which of two tied modules wins is not fixed.
    if (score > 0 && (!best || score > best->score)) best = CpuModule{*variant, entry.path(), score};
  }
  if (best) return *best;
  if (modules == 0) return error("no speech engine modules (libggml-cpu-*.so) in " + directory.string());
  return error("none of the " + std::to_string(modules) + " speech engine modules in " + directory.string() +
               " loads on this processor");
}

Result<CpuModule> load_cpu_backend() {
  static std::once_flag once;
  static std::optional<Result<CpuModule>> loaded;
  // call_once makes concurrent first callers wait for the lambda. A failure is stored like a
  // success, so registration is never retried in this process.
  std::call_once(once, [] {
    loaded = []() -> Result<CpuModule> {
      auto directory = speech_module_directory();
      if (!directory) return error(directory.error());
      auto chosen = choose_cpu_module(*directory);
      if (!chosen) return chosen;
      if (ggml_backend_load(chosen->path.c_str()) == nullptr) {
        return error("ggml could not register its CPU module " + chosen->path.string());
      }
      return chosen;
    }();
  });
  return *loaded;
}

}  // namespace kinlet::whisper
