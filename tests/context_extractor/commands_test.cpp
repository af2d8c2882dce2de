// The two commands through the real dispatcher: defaults for `limit`, the cap, and the fallbacks.
#include <gtest/gtest.h>

#include <future>

#include "context_extractor/coding_dna.h"
#include "main/dispatcher.h"
#include "tests/context_extractor/test_home.h"

namespace kinlet::app {
namespace {

// An AppHandle that drops every event and badge and reports a data directory that does not exist,
// so the commands run with no app behind them.
class NoApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void set_dock_badge(uint32_t) override {}
  std::filesystem::path data_dir() const override { return "/nonexistent"; }
};

// spawn runs the work at once on the calling thread instead of handing it to another thread.
class NoBackground final : public BackgroundWork {
 public:
  void spawn(std::function<void()> work) override { work(); }
};

class ContextCommands : public ::testing::Test {
 protected:
  // Each call builds a fresh Dispatcher from the fixture's settings, app and background, then
  // blocks on the promise until the reply callback sets it; a second reply would make set_value
  // throw.
  Answer call(std::string_view name, const Json& args) {
    Dispatcher dispatcher(command_table(), CommandEnv{settings_, app_, background_});
    std::promise<Answer> answered;
    dispatcher.dispatch(name, args, [&](Answer a) { answered.set_value(std::move(a)); });
    return answered.get_future().get();
  }

  const Command& command(std::string_view name) {
    // The static local builds the table once per process; the lookup is a linear scan by name, and
    // an unknown name throws so a misspelt command fails the test.
    static const std::vector<Command> table = command_table();
    for (const auto& c : table) {
      if (c.name == name) return c;
    }
    throw std::runtime_error("no command");
  }

  config::Settings settings_ = config::compiled_defaults();
  NoApp app_;
  NoBackground background_;
  context::testing::ActivityHome home_;
};

// Forty alternating events, "turn 0" to "turn 39", where even i is "human" and odd i is
// "assistant".
TEST_F(ContextCommands, LimitAbsentNullAndTenAgreeAndLargeLimitsAreCapped) {
  auto db = home_.create_db();
  std::vector<test_support::ActivityEvent> events;
  for (int i = 0; i < 40; ++i) {
    test_support::ActivityEvent event;
    event.type = i % 2 == 0 ? "human" : "assistant";
    event.session_id = "s";
    event.message = "turn " + std::to_string(i);
    events.push_back(event);
  }
  context::testing::add(db, events);
  const Answer absent = call("extract_recent_turns", Json::object());
  ASSERT_TRUE(absent.ok);
  EXPECT_EQ(absent.value.size(), 10u);
  // The default of ten takes turns 30 to 39, oldest first; i = 30 is even, so that event was
  // "human" and comes back with role "user".
  EXPECT_EQ(absent.value.front(), (Json{{"role", "user"}, {"text", "turn 30"}}));
  EXPECT_EQ(call("extract_recent_turns", Json{{"limit", nullptr}}).value, absent.value);
  EXPECT_EQ(call("extract_recent_turns", Json{{"limit", 10}}).value, absent.value);
  // A null Json, not even an object, answers the same as an empty argument object.
  EXPECT_EQ(call("extract_recent_turns", Json()).value, absent.value);
  // 100 is capped at 30, so forty stored turns give thirty.
  EXPECT_EQ(call("extract_recent_turns", Json{{"limit", 100}}).value.size(), 30u);
  EXPECT_EQ(call("extract_recent_turns", Json{{"limit", 0}}).value, Json::array());
  // A negative limit is refused rather than clamped to zero.
  EXPECT_FALSE(call("extract_recent_turns", Json{{"limit", -1}}).ok);
}

// No database is created here, only an agent folder whose name ends in "Projects-mine".
TEST_F(ContextCommands, ProfileAnswersARecordEvenWithoutADatabase) {
  home_.add_agent_folder("-u-Projects-mine");
  const Answer answer = call("extract_coding_context", Json::object());
  ASSERT_TRUE(answer.ok);
  context::CodingDNA expected;
  expected.projects_known = {"mine"};
  // Comparing the dumped strings also checks key order, not just equal values.
  EXPECT_EQ(answer.value.dump(), context::to_json(expected).dump());
}

// fallback() is the answer used when a worker fails: the default profile and an empty array.
TEST_F(ContextCommands, FailedWorkersAnswerTheDefaults) {
  EXPECT_EQ(command("extract_coding_context").fallback().dump(),
            context::to_json(context::CodingDNA{}).dump());
  EXPECT_EQ(command("extract_recent_turns").fallback(), Json::array());
}

TEST_F(ContextCommands, AnswersAreValidJsonWhateverTheDatabaseHolds) {
  auto db = home_.create_db();
  test_support::ActivityEvent bad;
  bad.type = "assistant";
  // These bytes are not valid UTF-8; the answers must still be ok and dump() must not throw.
  bad.session_id = "s\xFF";
  bad.message = "reply \xC3";
  bad.git_branch = "br\xFE";
  bad.file_name = "/x/Projects/\xFFproj/t.jsonl";
  context::testing::add(db, {bad});
  for (const char* name : {"extract_coding_context", "extract_recent_turns"}) {
    const Answer answer = call(name, Json::object());
    ASSERT_TRUE(answer.ok) << name;
    EXPECT_NO_THROW((void)answer.value.dump()) << name;
  }
  const Json profile = call("extract_coding_context", Json::object()).value;
  // The branch and project path held invalid text, so both fields come out null instead of
  // carrying the bytes.
  EXPECT_TRUE(profile["branch"].is_null());
  EXPECT_TRUE(profile["active_project"].is_null());
}

}  // namespace
}  // namespace kinlet::app
