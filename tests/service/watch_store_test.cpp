// Broadcast output as stored, over a real SQLite file: what each room keeps for late joiners.
#include "service/src/routes/watch/watch_store.h"

#include <gtest/gtest.h>

#include "tests/service/sqlite_fixture.h"

namespace quarn {
namespace {

class WatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::migrated_sqlite(dir_.path() / "db.sqlite");
    ASSERT_TRUE(db_);
  }
  std::int64_t stored(const std::string& room) {
    auto rows = db_->run("SELECT COUNT(*) FROM watch_chunks WHERE room_id = ?", {room});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? int_of(rows->front()[0]) : -1;
  }

  test::TempDir dir_{"quarn-watch"};
  std::unique_ptr<Database> db_;  // after dir_: closed before its directory goes
};

// Trimming used to run only when the global chunk id was a multiple of 50, so a room whose ids never
// hit one (two rooms writing in turn) kept everything until the daily prune.
TEST_F(WatchStoreTest, EveryRoomKeepsOnlyItsRecentOutputHoweverIdsFall) {
  WatchStore rooms(*db_);
  ASSERT_TRUE(rooms.open("even", "al", 1));
  ASSERT_TRUE(rooms.open("odd", "bo", 1));
  for (int i = 0; i < 3 * kRoomBacklog; ++i) {
    for (const char* room : {"even", "odd"}) {
      auto id = rooms.add_chunk(room, std::string(room) + " " + std::to_string(i) + "\n", 2);
      ASSERT_TRUE(id) << id.error();
    }
  }
  for (const char* room : {"even", "odd"}) {
    EXPECT_EQ(stored(room), kRoomBacklog) << room;
    auto kept = rooms.chunks_after(room, 0, kRoomBacklog);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), static_cast<std::size_t>(kRoomBacklog));
    EXPECT_NE(kept->back().data.find(std::to_string(3 * kRoomBacklog - 1)), std::string::npos) << room;
  }
}

}  // namespace
}  // namespace quarn
