// Broadcast output as stored, over a real SQLite file: what each room keeps for late joiners.
#include "service/src/routes/watch/watch_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/src/store/database.h"

namespace quarn {
namespace {

class WatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-watch-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    auto engine = open_sqlite_engine((dir_ / "db.sqlite").string());
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(migrate(**engine));
    db_ = std::make_unique<Database>(std::move(*engine));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::int64_t stored(const std::string& room) {
    auto rows = db_->run("SELECT COUNT(*) FROM watch_chunks WHERE room_id = ?", {room});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? int_of(rows->front()[0]) : -1;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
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
