// For tests of the stores and the router below HTTP: a temporary directory that goes with its files,
// and a migrated SQLite database in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "service/src/store/database.h"

namespace quarn::test {

class TempDir {
 public:
  explicit TempDir(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The database in `file`, migrated; null (with the test failed) when it cannot be opened.
inline std::unique_ptr<Database> migrated_sqlite(const std::filesystem::path& file) {
  auto engine = open_sqlite_engine(file.string());
  EXPECT_TRUE(engine) << engine.error();
  if (!engine) return nullptr;
  const bool migrated = static_cast<bool>(migrate(**engine));
  EXPECT_TRUE(migrated);
  return migrated ? std::make_unique<Database>(std::move(*engine)) : nullptr;
}

// Runs `statements` in order on `db` (a test taking a database back to an older schema, say); false,
// with the test failed at the statement that did not run, when one fails.
inline bool run_statements(Database& db, std::initializer_list<const char*> statements) {
  for (const char* statement : statements) {
    const bool ran = static_cast<bool>(db.exec(statement));
    EXPECT_TRUE(ran) << statement;
    if (!ran) return false;
  }
  return true;
}

}  // namespace quarn::test
