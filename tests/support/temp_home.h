// A temporary home directory for one test: HOME points there while the object lives, and the
// directory is removed afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kinlet::test_support {

// Sets an environment variable (or unsets it with nullopt) and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the home, creating its directories.
  void write(const std::filesystem::path& relative, const std::string& content) const;
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> home_;
};

// Changes the current directory for the object's life.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ~ScopedCurrentDir();

 private:
  std::filesystem::path old_;
};

}  // namespace kinlet::test_support
