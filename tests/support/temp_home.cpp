/*
 * Scoped test state. ScopedEnv saves a variable's old value, sets or unsets it, and restores it on
 * destruction. TempHome makes a private temporary directory, points HOME at it through a
 * ScopedEnv, and removes it afterwards. ScopedCurrentDir switches the working directory and back.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kinlet::test_support {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kinlet-home-XXXXXX").string();
  // mkdtemp replaces the Xs in place and creates the directory with owner-only access.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  home_.emplace("HOME", path_.string());
}

TempHome::~TempHome() {
  // HOME is restored before deletion. Owner permissions are added back to the top directory first,
  // so a test that locked it does not stop remove_all. Errors are ignored so the destructor never
  // throws.
  home_.reset();
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

void TempHome::write(const std::filesystem::path& relative, const std::string& content) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
}

std::string TempHome::read(const std::filesystem::path& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

}  // namespace kinlet::test_support
