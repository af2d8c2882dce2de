// Stored stream events over a real SQLite file: ids come from the event clock in commit order,
// carry on after every id handed out before the clock existed, and a rolled-back event leaves no hole.
#include "service/src/bus/event_store.h"

#include <gtest/gtest.h>

#include "tests/service/sqlite_fixture.h"

namespace quarn {
namespace {

TEST(EventStoreIds, TheClockCarriesOnAfterEveryIdHandedOutAndRollbacksLeaveNoHole) {
  test::TempDir dir{"quarn-events"};
  const auto file = dir.path() / "db.sqlite";
  {
    auto db = test::migrated_sqlite(file);
    ASSERT_TRUE(db);
    // Back to ids from the table's own numbering: three events, the newest since pruned.
    ASSERT_TRUE(test::run_statements(
        *db, {"DROP TABLE event_clock", "DELETE FROM schema_migrations WHERE version >= 12",
              "INSERT INTO events (recipient, kind, data, created_at) VALUES ('ann', 'a', '{}', 1)",
              "INSERT INTO events (recipient, kind, data, created_at) VALUES ('ann', 'b', '{}', 1)",
              "INSERT INTO events (recipient, kind, data, created_at) VALUES ('bo', 'c', '{}', 1)",
              "DELETE FROM events WHERE kind = 'c'"}));
  }
  auto db = test::migrated_sqlite(file);
  ASSERT_TRUE(db);
  EventStore events(*db);
  auto last = events.last_id();
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, 3) << "a reader that saw the pruned event must not meet its id again";

  // A notice whose transaction rolls back gives its number back.
  const auto rolled_back = db->transaction([](SqlConnection& c) -> kinlet::Status {
    auto e = EventStore::append_in(c, "ann", "lost", "{}", 2);
    EXPECT_EQ(e ? e->id : -1, 4);
    return kinlet::error("the change fails after its notice");
  });
  EXPECT_FALSE(rolled_back);
  auto next = events.append("ann", "kept", "{}", 2);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->id, 4);
  auto replay = events.after("ann", 0, 10);
  ASSERT_TRUE(replay) << replay.error();
  std::vector<std::string> kinds;
  for (const auto& e : *replay) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"a", "b", "kept"}));
  auto everyone = events.all_after(1, 10);
  ASSERT_TRUE(everyone) << everyone.error();
  ASSERT_EQ(everyone->size(), 2u);
  EXPECT_EQ(everyone->front().id, 2);
  EXPECT_EQ(everyone->back().id, 4);
}

}  // namespace
}  // namespace quarn
