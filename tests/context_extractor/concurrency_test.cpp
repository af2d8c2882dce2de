// The recorder writes while the app reads: a real writer process on the same file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "context_extractor/coding_context.h"
#include "context_extractor/recent_turns.h"
#include "tests/context_extractor/child_process.h"
#include "tests/context_extractor/test_home.h"

namespace kinlet::context {
namespace {

using test_support::ActivityEvent;
using test_support::ChildProcess;
using ::testing::Contains;
using ::testing::StartsWith;

// Fifty alternating events in one session, branch and model, with a transcript path whose folder
// names the project "live"; all three tests seed the database with them.
std::vector<ActivityEvent> earlier_live_events() {
  std::vector<ActivityEvent> events;
  for (int i = 0; i < 50; ++i) {
    ActivityEvent event;
    event.type = i % 2 == 0 ? "human" : "assistant";
    event.message = "earlier " + std::to_string(i);
    event.session_id = "live-session";
    event.git_branch = "live-branch";
    event.model = "live-model";
    event.timestamp = "2025-03-07T10:00:00Z";
    event.file_name = "/home/dev/.claude/projects/-home-dev-Projects-live/live-session.jsonl";
    events.push_back(event);
  }
  return events;
}

// Collects which SQLite side files (write-ahead log, shared-memory index, rollback journal) exist
// beside the database; an empty set means none was left.
std::set<std::string> sidecar_files(const std::filesystem::path& db) {
  std::set<std::string> found;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (std::filesystem::exists(db.string() + suffix)) found.insert(suffix);
  }
  return found;
}

TEST(Concurrency, ReadingWhileTheRecorderInsertsInWalModeGivesCompleteRecords) {
  testing::ActivityHome home;
  home.add_agent_folder("-home-dev-Projects-live");
  {
    // The scope closes the builder's connection before the child starts, so only the child writes.
    auto db = home.create_db();
    testing::add(db, earlier_live_events());
  }
  // The reads below begin only after the child has reported "ready".
  ChildProcess writer({KINLET_ACTIVITY_WRITER, "insert-wal", home.db_path().string()});
  ASSERT_EQ(writer.read_line(), "ready");

  for (int i = 0; i < 25; ++i) {
    // The app's own timeout: the recorder's short transactions must never make a step give up.
    const CodingDNA profile = extract_coding_context();
    EXPECT_EQ(profile.active_project, "live");
    EXPECT_EQ(profile.branch, "live-branch");
    EXPECT_EQ(profile.model, "live-model");
    EXPECT_THAT(profile.top_projects, Contains("live"));
    EXPECT_EQ(profile.weekly_sessions, 1u);
    EXPECT_THAT(profile.projects_known, Contains("live"));

    const auto turns = extract_recent_turns(15);
    EXPECT_EQ(turns.size(), 15u);
    for (const auto& turn : turns)
      EXPECT_THAT(turn.text, ::testing::AnyOf(StartsWith("live event "), StartsWith("earlier ")));
  }

  writer.close_input();
  // After its input closes, the writer prints one summary line; the count read below starts after
  // the nine characters of "inserted ".
  const auto summary = writer.read_line();
  ASSERT_TRUE(summary.has_value());
  ASSERT_THAT(*summary, StartsWith("inserted "));
  // The recorder kept committing while the reads ran.
  EXPECT_GT(std::stoull(summary->substr(9)), 1u);
  EXPECT_EQ(writer.wait(), 0);
  // The recorder, closing last, checkpoints and removes its log; nothing of ours stays behind.
  EXPECT_TRUE(sidecar_files(home.db_path()).empty());
}

// Runs once with a rollback-journal lock and once with a WAL lock; quick_reads waits only 100 ms,
// so the reads give up while the child holds the lock.
TEST(Concurrency, ALockHeldPastTheBusyTimeoutLeavesDefaultsAndTheCallStillAnswers) {
  for (const char* mode : {"hold-exclusive", "hold-exclusive-wal"}) {
    SCOPED_TRACE(mode);
    testing::ActivityHome home;
    home.add_agent_folder("-home-dev-Projects-live");
    {
      auto db = home.create_db();
      testing::add(db, earlier_live_events());
    }
    {
      ChildProcess writer({KINLET_ACTIVITY_WRITER, mode, home.db_path().string()});
      ASSERT_EQ(writer.read_line(), "locked");
      CodingDNA expected;
      expected.projects_known = {"live"};
      // The folder scan does not need the database, so projects_known still fills while every
      // database field stays at its default.
      EXPECT_EQ(extract_coding_context(testing::quick_reads()), expected);
      EXPECT_TRUE(extract_recent_turns(15, testing::quick_reads()).empty());
      // Closing its input lets the child release the lock and exit with status 0.
      writer.close_input();
      EXPECT_EQ(writer.wait(), 0);
    }
    // The writer, closing last, removed its journal or log; the blocked reads left nothing.
    const auto left = sidecar_files(home.db_path());
    EXPECT_TRUE(left.empty()) << "left beside the database: " << left.size() << " files";
    // Once the lock is gone the same calls read everything again.
    EXPECT_EQ(extract_coding_context(testing::quick_reads()).active_project, "live");
    EXPECT_EQ(extract_recent_turns(15, testing::quick_reads()).size(), 15u);
  }
}

// Four workers make twenty calls each: even-numbered ones compare the profile, odd-numbered ones
// the turns.
TEST(Concurrency, CallsOnSeveralPoolThreadsEachUseTheirOwnConnection) {
  testing::ActivityHome home;
  home.add_agent_folder("-home-dev-Projects-live");
  {
    auto db = home.create_db();
    testing::add(db, earlier_live_events());
  }
  // Reference answers come from single-threaded calls made before any worker starts.
  const CodingDNA expected_profile = extract_coding_context();
  const auto expected_turns = extract_recent_turns(15);
  ASSERT_EQ(expected_profile.active_project, "live");
  ASSERT_EQ(expected_turns.size(), 15u);

  std::vector<int> mismatches(4, 0);
  {
    // Each worker writes only its own slot of mismatches, and the jthreads join when this block
    // ends, so the check below sees the final counts.
    std::vector<std::jthread> workers;
    for (size_t w = 0; w < mismatches.size(); ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < 20; ++i) {
          if (w % 2 == 0 ? extract_coding_context() != expected_profile
                         : extract_recent_turns(15) != expected_turns) {
            ++mismatches[w];
          }
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kinlet::context
