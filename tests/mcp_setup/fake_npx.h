// A PATH for tests that holds `which` and, on request, a stand-in `npx` (Node.js is not part of the
// test machine's contract, so its presence is faked). Restores PATH afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/temp_home.h"

namespace kinlet::test_support {

class FakeNpxPath {
 public:
  explicit FakeNpxPath(bool with_npx) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kinlet-fake-bin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_symlink(locate("which"), dir_ / "which");
    if (with_npx) {
      const auto npx = dir_ / "npx";
      std::ofstream(npx) << "#!/bin/sh\nexit 0\n";
      std::filesystem::permissions(npx, std::filesystem::perms(0755));
    }
    path_.emplace("PATH", dir_.string());
  }
  FakeNpxPath(const FakeNpxPath&) = delete;
  FakeNpxPath& operator=(const FakeNpxPath&) = delete;
  ~FakeNpxPath() {
    path_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  static std::filesystem::path locate(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::filesystem::path("/usr/bin") / name;
  }

  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace kinlet::test_support
