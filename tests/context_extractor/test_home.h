// A temporary home for the readers: where the activity database and the agent's folders go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "context_extractor/read_options.h"
#include "tests/context_extractor/fixture/activity_fixture.h"
#include "tests/support/temp_home.h"

namespace kinlet::context::testing {

// Short enough that a held lock costs a test little; the app waits 5000 ms.
inline ReadOptions quick_reads() {
  return ReadOptions{std::chrono::milliseconds(100)};
}

class ActivityHome {
 public:
  std::filesystem::path db_path() const { return home_.path() / ".quarn-check" / "quarn_check.db"; }

  test_support::ActivityDbBuilder create_db(test_support::ActivitySchema schema = {}) const {
    std::filesystem::create_directories(db_path().parent_path());
    auto db = test_support::ActivityDbBuilder::create(db_path(), schema);
    if (!db) ADD_FAILURE() << db.error();
    return std::move(db).value();
  }

  // A project folder of the agent, with or without its memory file.
  void add_agent_folder(const std::string& name, bool with_memory = true) const {
    const auto folder = home_.path() / ".claude" / "projects" / name;
    std::filesystem::create_directories(folder);
    if (with_memory) home_.write(folder / "memory" / "MEMORY.md", "# notes\n");
  }

  const test_support::TempHome& home() const { return home_; }

 private:
  test_support::TempHome home_;
};

// Adds rows or fails the test.
inline void add(test_support::ActivityDbBuilder& db, const std::vector<test_support::ActivityEvent>& events) {
  auto added = db.add(events);
  ASSERT_TRUE(added.ok()) << added.error();
}

}  // namespace kinlet::context::testing
