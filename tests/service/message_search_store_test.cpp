// Message search over a real SQLite file below HTTP: messages stored before the search index existed
// are found once the migration that creates it has run.
#include <gtest/gtest.h>

#include "service/src/routes/messages/message_search.h"
#include "tests/service/sqlite_fixture.h"

namespace quarn {
namespace {

TEST(MessageSearchStore, TheMigrationIndexesMessagesStoredBeforeIt) {
  test::TempDir dir{"quarn-search"};
  const auto file = dir.path() / "db.sqlite";
  {
    auto db = test::migrated_sqlite(file);
    ASSERT_TRUE(db);
    // Back to the schema before the search index, with messages written then.
    ASSERT_TRUE(test::run_statements(
        *db, {"DROP TABLE event_clock", "ALTER TABLE presence_clock DROP COLUMN horizon",
              "DROP TABLE deleted_accounts", "ALTER TABLE users DROP COLUMN paused_until",
              "ALTER TABLE users DROP COLUMN invisible", "DROP INDEX messages_by_client",
              "ALTER TABLE messages DROP COLUMN client_id", "DROP TABLE blocks", "DROP TABLE messages_search",
              "DROP VIEW messages_search_source", "DELETE FROM schema_migrations WHERE version >= 7"}));
    auto newest = db->run("SELECT MAX(version) FROM schema_migrations");
    ASSERT_TRUE(newest);
    ASSERT_EQ(int_of(newest->front()[0]), 6) << "a later migration: take this database back to before 7 too";
    for (const auto& [from, to, body] :
         {std::tuple{"ann", "bo", "old release notes"}, std::tuple{"bo", "ann", "release tomorrow"},
          std::tuple{"cy", "bo", "release party"}}) {
      ASSERT_TRUE(db->exec("INSERT INTO messages (sender, recipient, body, created_at) VALUES (?, ?, ?, 1)",
                           {from, to, body}));
    }
  }
  auto db = test::migrated_sqlite(file);
  ASSERT_TRUE(db);
  auto hits = MessageSearch(*db).find("ann", "release", 20);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  for (const auto& hit : *hits) {
    EXPECT_TRUE(hit.message.sender == "ann" || hit.message.recipient == "ann") << hit.message.body;
    EXPECT_NE(hit.snippet.find(std::string(kHitStart) + "release" + kHitEnd), std::string::npos)
        << hit.snippet;
  }
  // Messages stored from now on are indexed as they are stored.
  auto sent = MessageStore(*db).send("bo", "ann", "another release", 2);
  ASSERT_TRUE(sent) << sent.error();
  auto after = MessageSearch(*db).find("ann", "another", 20);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().message.id, sent->first.id);
}

}  // namespace
}  // namespace quarn
