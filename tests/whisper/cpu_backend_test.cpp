// The choice of ggml's CPU module: the best one this processor runs, from a directory nobody else
// can write, and a clear error (not a crash) when there is none.
#include "whisper/cpu_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;
using test_support::TempHome;
using ::testing::HasSubstr;

// The variant ggml's own scoring should pick among the built ones on this processor.
std::string expected_variant() {
  // __builtin_cpu_init must run before __builtin_cpu_supports. The checks go from the widest
  // instruction set down, so the first match wins and haswell is the fallback.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vnni")) {
    return "icelake";
  }
  if (__builtin_cpu_supports("avx512f")) return "skylakex";
  if (__builtin_cpu_supports("avxvnni")) return "alderlake";
  return "haswell";
}

// Records a failure instead of aborting when the directory cannot be found, and returns an empty
// path so the callers' checks fail next.
fs::path built_modules() {
  auto directory = speech_module_directory();
  EXPECT_TRUE(directory) << directory.error();
  return directory ? *directory : fs::path();
}

TEST(CpuBackend, TheBuiltModulesLieBesideGgmlAndTheBestOneForThisProcessorIsChosen) {
  const fs::path directory = built_modules();
  EXPECT_TRUE(fs::exists(directory / "libggml-cpu-haswell.so")) << directory;
  auto chosen = choose_cpu_module(directory);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->variant, expected_variant());
  EXPECT_EQ(chosen->path, directory / ("libggml-cpu-" + chosen->variant + ".so"));

  // Loading must settle on the same variant that choose_cpu_module picks for the built directory.
  auto loaded = load_cpu_backend();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->variant, chosen->variant);
}

TEST(CpuBackend, RefusesWhatItCannotTrustOrUse) {
  const fs::path built = built_modules();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // fills the directory under test
    std::string error;                             // empty: a module is chosen
    std::string variant;
  };
  // Copies a built module, under its own file name, into the directory under test.
  const auto copy = [&](const fs::path& directory, const std::string& variant) {
    fs::copy_file(built / ("libggml-cpu-" + variant + ".so"), directory / ("libggml-cpu-" + variant + ".so"));
  };
  const std::vector<Case> cases = {
      {"missing directory", [](const fs::path& d) { fs::remove(d); }, "is missing", ""},
      {"empty directory", [](const fs::path&) {}, "no speech engine modules (libggml-cpu-*.so) in", ""},
      {"a module that is not a library",
       [](const fs::path& d) { std::ofstream(d / "libggml-cpu-broken.so") << "not an ELF file"; },
       "none of the 1 speech engine modules", ""},
      {"a directory everyone can write",
       [&](const fs::path& d) {
         copy(d, "haswell");
         // perms::all lets everyone write the directory, which must be refused even though a valid
         // module is present.
         fs::permissions(d, fs::perms::all);
       },
       "can be written by other users", ""},
      // An AVX2-only processor's only choice still runs here.
      {"the baseline alone", [&](const fs::path& d) { copy(d, "haswell"); }, "", "haswell"},
      {"a better module others can write is passed over",
       [&](const fs::path& d) {
         copy(d, "haswell");
         copy(d, expected_variant());
         // Only the preferred module gets others_write, so the choice falls back to the baseline,
         // which stays writable by its owner alone.
         fs::permissions(d / ("libggml-cpu-" + expected_variant() + ".so"), fs::perms::others_write,
                         fs::perm_options::add);
       },
       "", "haswell"},
  };
  for (const Case& c : cases) {
    // A fresh TempHome per case gives an empty modules directory with owner rwx, group rx and
    // nothing for others. That is the state each case then alters.
    TempHome home;
    const fs::path directory = home.path() / "modules";
    fs::create_directory(directory);
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    c.prepare(directory);
    auto chosen = choose_cpu_module(directory);
    // An empty error means a module must be chosen with the given variant. Otherwise the choice
    // must fail with a message containing the given text.
    if (c.error.empty()) {
      ASSERT_TRUE(chosen) << c.name << ": " << chosen.error();
      EXPECT_EQ(chosen->variant, c.variant) << c.name;
    } else {
      ASSERT_FALSE(chosen) << c.name << " chose " << chosen->variant;
      EXPECT_THAT(chosen.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kinlet::whisper
