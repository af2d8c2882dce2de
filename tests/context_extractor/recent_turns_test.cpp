/*
 * Exercises extract_recent_turns against temporary activity databases: which session is chosen,
 * how many turns come back and in what order, how event types map to roles, and which rows are
 * dropped or shortened. It also checks the JSON form of the result. The helpers build alternating
 * sessions numbered from 1, so numbered() can produce the expected texts.
 */
#include "context_extractor/recent_turns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/context_extractor/test_home.h"

namespace kinlet::context {
namespace {

using test_support::ActivityEvent;

// A std::nullopt message stores the event with no message at all.
ActivityEvent turn(const std::string& session, const char* type, std::optional<std::string> message) {
  ActivityEvent event;
  event.type = type;
  event.session_id = session;
  event.message = std::move(message);
  return event;
}

// A session of `count` turns, alternating prompt and reply, numbered from 1.
std::vector<ActivityEvent> session_of(const std::string& session, int count) {
  std::vector<ActivityEvent> events;
  for (int i = 1; i <= count; ++i) {
    events.push_back(turn(session, i % 2 == 1 ? "human" : "assistant", "turn " + std::to_string(i)));
  }
  return events;
}

std::vector<std::string> texts(const std::vector<SessionTurn>& turns) {
  std::vector<std::string> out;
  for (const auto& t : turns) out.push_back(t.text);
  return out;
}

// Inclusive at both ends: numbered(3, 12) gives "turn 3" to "turn 12", ten strings.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("turn " + std::to_string(i));
  return out;
}

class RecentTurns : public ::testing::Test {
 protected:
  // quick_reads makes a locked file fail within 100 ms instead of waiting the app's full timeout.
  std::vector<SessionTurn> read(uint64_t limit) const {
    return extract_recent_turns(limit, testing::quick_reads());
  }
  testing::ActivityHome home_;
};

// With no database, the read must not create the database's parent directory either.
TEST_F(RecentTurns, NoDatabaseGivesNothingAndCreatesNothing) {
  EXPECT_TRUE(read(10).empty());
  EXPECT_FALSE(std::filesystem::exists(home_.db_path().parent_path()));
}

struct LimitCase {
  uint64_t limit;
  int session_turns;
  std::vector<std::string> expected;
};

TEST_F(RecentTurns, LimitPicksTheLatestTurnsOldestFirstAndIsCappedAtThirty) {
  // Worked cases: limit 10 of 12 turns gives the latest ten, 3 to 12, oldest first; 100 and
  // UINT64_MAX are both capped at 30, so forty turns give 11 to 40.
  const LimitCase cases[] = {
      {0, 12, {}},
      {10, 12, numbered(3, 12)},
      {12, 12, numbered(1, 12)},
      {100, 40, numbered(11, 40)},
      {UINT64_MAX, 40, numbered(11, 40)},
  };
  for (const auto& c : cases) {
    // Each case gets its own home, so rows from earlier cases never add up.
    testing::ActivityHome home;
    auto db = home.create_db();
    testing::add(db, session_of("s", c.session_turns));
    EXPECT_EQ(texts(extract_recent_turns(c.limit, testing::quick_reads())), c.expected) << c.limit;
  }
}

TEST_F(RecentTurns, RolesFollowTheEventType) {
  auto db = home_.create_db();
  testing::add(db, session_of("s", 3));
  // Odd-numbered turns were "human" and come back as "user"; even ones stay "assistant".
  EXPECT_EQ(read(10),
            (std::vector<SessionTurn>{{"user", "turn 1"}, {"assistant", "turn 2"}, {"user", "turn 3"}}));
}

// The session-less reply and C's tool_use come later but are not prompts or replies with a
// session, so B's single prompt marks the chosen session and none of A's turns appear.
TEST_F(RecentTurns, TheSessionOfTheLatestPromptOrReplyWins) {
  auto db = home_.create_db();
  auto events = session_of("A", 6);
  events.push_back(turn("B", "human", "only B"));
  ActivityEvent no_session = turn("x", "assistant", "no session");
  no_session.session_id = std::nullopt;
  events.push_back(no_session);
  events.push_back(turn("C", "tool_use", "not a turn"));
  testing::add(db, events);
  EXPECT_EQ(read(10), (std::vector<SessionTurn>{{"user", "only B"}}));
}

// With limit 5, the skipped tool_use rows and null or empty prompts must not fill slots; otherwise
// fewer than five replies would come back.
TEST_F(RecentTurns, OtherEventsAndEmptyMessagesNeitherAppearNorUseTheLimit) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  for (int i = 1; i <= 5; ++i) {
    events.push_back(turn("s", "assistant", "turn " + std::to_string(i)));
    events.push_back(turn("s", "tool_use", "tool " + std::to_string(i)));
    events.push_back(turn("s", "human", std::nullopt));
    events.push_back(turn("s", "human", ""));
  }
  testing::add(db, events);
  EXPECT_EQ(texts(read(5)), numbered(1, 5));
}

// The cut counts characters, not bytes: 5000 two-byte letters become 2000 letters, 4000 bytes, and
// a message of exactly 2000 is unchanged.
TEST_F(RecentTurns, LongMessagesAreCutAtTwoThousandCharacters) {
  auto repeat = [](const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {repeat("a", 5000), repeat("a", 2000)},
      {repeat("\xC3\xA9", 5000), repeat("\xC3\xA9", 2000)},                  // two bytes each
      {repeat("\xF0\x9F\x9A\x80", 2500), repeat("\xF0\x9F\x9A\x80", 2000)},  // four bytes each
      {repeat("b", 2000), repeat("b", 2000)},
  };
  for (const auto& [message, expected] : cases) {
    testing::ActivityHome home;
    auto db = home.create_db();
    testing::add(db, {turn("s", "assistant", message)});
    const auto turns = extract_recent_turns(10, testing::quick_reads());
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].text, expected);
  }
}

// The row with invalid UTF-8 and the blob inserted directly with SQL are both dropped, leaving
// only "kept".
TEST_F(RecentTurns, MessagesThatAreNotTextAreDropped) {
  auto db = home_.create_db();
  testing::add(db, {turn("s", "human", "kept"), turn("s", "assistant", "bad \xFF\xFE bytes")});
  ASSERT_TRUE(db.exec("INSERT INTO conversation_events (event_type, event_session_id, event_message) "
                      "VALUES ('assistant', 's', x'00ff10')")
                  .ok());
  EXPECT_EQ(read(10), (std::vector<SessionTurn>{{"user", "kept"}}));
}

// Neither row qualifies: one has no session and the other is not a prompt or reply.
TEST_F(RecentTurns, NoPromptOrReplyWithASessionGivesNothing) {
  auto db = home_.create_db();
  ActivityEvent loose = turn("x", "human", "no session");
  loose.session_id = std::nullopt;
  testing::add(db, {loose, turn("s", "summary", "not a turn")});
  EXPECT_TRUE(read(10).empty());
}

// A database without the events table gives an empty list, not a failure.
TEST_F(RecentTurns, MissingTableGivesNothing) {
  auto db = home_.create_db();
  ASSERT_TRUE(db.exec("DROP TABLE conversation_events").ok());
  EXPECT_TRUE(read(10).empty());
}

TEST(SessionTurnJson, RoleThenText) {
  // Each turn serialises with "role" before "text", and an empty list dumps as "[]".
  EXPECT_EQ(to_json(std::vector<SessionTurn>{{"user", "hi"}}).dump(), R"([{"role":"user","text":"hi"}])");
  EXPECT_EQ(to_json(std::vector<SessionTurn>{}).dump(), "[]");
}

}  // namespace
}  // namespace kinlet::context
