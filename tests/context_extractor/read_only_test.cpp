// The readers never change the recorder's database: same bytes, same modification time, and no
// journal of ours left beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "context_extractor/coding_context.h"
#include "context_extractor/recent_turns.h"
#include "tests/context_extractor/fixture/synthetic_history.h"
#include "tests/context_extractor/test_home.h"

namespace kinlet::context {
namespace {

// The whole file contents plus the modification time in nanoseconds; the defaulted == compares
// both.
struct FileState {
  std::string bytes;
  int64_t mtime_ns = 0;

  bool operator==(const FileState&) const = default;
};

FileState state_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Seconds are scaled to nanoseconds and the nanosecond part added, so a rewrite within the same
  // second still changes the value.
  return {bytes.str(), static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Listing the folder catches any new file, such as a journal left by a reader.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Each round must really read data, a known project and some turns, so an unchanged file cannot
// come from reads that failed.
void read_everything_a_few_times() {
  for (int i = 0; i < 3; ++i) {
    const CodingDNA profile = extract_coding_context(testing::quick_reads());
    EXPECT_TRUE(profile.active_project.has_value());
    EXPECT_FALSE(extract_recent_turns(15, testing::quick_reads()).empty());
  }
}

// Two thousand generated events over ten days with the default schema; afterwards the bytes, the
// time and the folder's file names must all match.
TEST(ReadOnly, RollbackJournalDatabaseIsLeftExactlyAsItWas) {
  testing::ActivityHome home;
  std::filesystem::create_directories(home.db_path().parent_path());
  ASSERT_TRUE(
      test_support::generate_history(home.db_path(), {.events = 2000, .days = 10, .seed = 3, .schema = {}})
          .ok());
  const FileState before = state_of(home.db_path());
  const auto files_before = names_in(home.db_path().parent_path());
  read_everything_a_few_times();
  EXPECT_TRUE(state_of(home.db_path()) == before);
  EXPECT_EQ(names_in(home.db_path().parent_path()), files_before);
}

// Only the database file's state is compared here, since the readers may leave the WAL index
// files; a log that exists must be empty and no rollback journal may appear.
TEST(ReadOnly, WalDatabaseWithoutARecorderKeepsItsBytesAndTime) {
  testing::ActivityHome home;
  std::filesystem::create_directories(home.db_path().parent_path());
  test_support::HistorySpec spec{.events = 2000, .days = 10, .seed = 4, .schema = {}};
  spec.schema.journal = test_support::Journal::Wal;
  ASSERT_TRUE(test_support::generate_history(home.db_path(), spec).ok());
  const FileState before = state_of(home.db_path());
  read_everything_a_few_times();
  EXPECT_TRUE(state_of(home.db_path()) == before);
  // A read-only SQLite reader cannot remove the WAL index files it needs for locking; it writes
  // nothing into the log itself.
  const auto wal = std::filesystem::path(home.db_path().string() + "-wal");
  if (std::filesystem::exists(wal)) {
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(home.db_path().string() + "-journal"));
}

}  // namespace
}  // namespace kinlet::context
