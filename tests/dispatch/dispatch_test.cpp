/*
 * Exercises Dispatcher and the built-in command table without a window. Each call builds a fresh
 * Dispatcher over a table and a CommandEnv made of the compiled default settings, a
 * badge-recording app and a background runner that runs work at once, then waits for the single
 * answer. The tests check the table's names and order and exact name matching. They also check the
 * per-argument type rules applied before a command body runs, the fallback value when a blocking
 * body throws, and the answers of the auth and transcription commands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "main/dispatcher.h"
#include "tests/support/temp_home.h"

namespace kinlet::app {
namespace {

// The app side of CommandEnv: it drops events and records every badge count it is asked to show,
// so tests can prove which calls reached it.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void set_dock_badge(uint32_t count) override { badges.push_back(count); }
  std::filesystem::path data_dir() const override { return "/nonexistent"; }
  std::vector<uint32_t> badges;
};

// Runs spawned work on the calling thread, so blocking commands finish inside dispatch and the
// tests need no extra threads.
class InlineBackground final : public BackgroundWork {
 public:
  void spawn(std::function<void()> work) override { work(); }
};

// Runs dispatch and waits for its one answer.
class DispatchFixture : public ::testing::Test {
 protected:
  Answer call(std::vector<Command> table, std::string_view name, const Json& args) {
    Dispatcher dispatcher(std::move(table), CommandEnv{settings_, app_, background_});
    std::promise<Answer> answered;
    int replies = 0;
    // The callback counts its calls; a second call would also hit set_value on an already
    // satisfied promise, which throws std::future_error, so a single answer per dispatch is
    // checked two ways.
    dispatcher.dispatch(name, args, [&](Answer a) {
      ++replies;
      answered.set_value(std::move(a));
    });
    // get blocks until the answer arrives, which also covers a Dispatcher that answers from
    // another thread.
    Answer answer = answered.get_future().get();
    EXPECT_EQ(replies, 1);
    return answer;
  }
  // Runs against the real command_table, with an empty object as the default arguments.
  Answer call(std::string_view name, const Json& args = Json::object()) {
    return call(command_table(), name, args);
  }

  config::Settings settings_ = config::compiled_defaults();
  RecordingApp app_;
  InlineBackground background_;
};

TEST_F(DispatchFixture, TableHasExactlyTheTenCommandsInOrder) {
  std::vector<std::string> names;
  for (const auto& command : command_table()) names.push_back(command.name);
  // Order matters as well as membership: ElementsAre fails on any extra, missing or reordered
  // name.
  EXPECT_THAT(names,
              ::testing::ElementsAre("check_auth_status", "start_login", "logout", "install_mcp",
                                     "check_mcp_status", "extract_coding_context", "extract_recent_turns",
                                     "set_dock_badge", "start_transcription", "stop_transcription"));
}

TEST_F(DispatchFixture, UnknownOrCaseDifferentNamesAreRefusedByTheChannel) {
  // Names are matched exactly; a different case, a trailing space and the empty name all fail,
  // with the same text unknown_command_text produces.
  for (const char* name : {"Check_Auth_Status", "check_auth_status ", "", "open_file", "LOGOUT"}) {
    Answer answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, Json(unknown_command_text(name)));
  }
}

struct BadgeCase {
  const char* name;
  Json args;
  bool accepted;
};

TEST_F(DispatchFixture, CountIsARequiredUnsigned32BitInteger) {
  // A count passes only as a JSON integer from 0 through 4294967295; a float is refused even when
  // whole, as are a string, null, a missing key, absent arguments and arguments that are not an
  // object.
  const std::vector<BadgeCase> cases = {
      {"zero", Json{{"count", 0}}, true},
      {"seven", Json{{"count", 7}}, true},
      {"largest", Json{{"count", 4294967295u}}, true},
      {"too_large", Json{{"count", 4294967296ull}}, false},
      {"negative", Json{{"count", -1}}, false},
      {"fractional", Json{{"count", 1.5}}, false},
      {"whole_float", Json{{"count", 2.0}}, false},
      {"text", Json{{"count", "3"}}, false},
      {"null", Json{{"count", nullptr}}, false},
      {"missing", Json::object(), false},
      {"no_object", Json(), false},
      {"array_args", Json::array({1}), false},
  };
  // Accepted counts are collected in call order (0, 7, 4294967295) and must match the app's record
  // exactly.
  std::vector<uint32_t> expected;
  for (const auto& c : cases) {
    Answer answer = call("set_dock_badge", c.args);
    EXPECT_EQ(answer.ok, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_TRUE(answer.value.is_null()) << c.name;
      expected.push_back(c.args["count"].get<uint32_t>());
    } else {
      // Every refusal message names the command.
      EXPECT_THAT(answer.value.get<std::string>(), ::testing::HasSubstr("set_dock_badge")) << c.name;
    }
  }
  // Refused calls never reached the badge.
  EXPECT_EQ(app_.badges, expected);
}

TEST_F(DispatchFixture, LimitIsOptionalNonNegativeAndAbsentNullAndTenAgree) {
  std::vector<std::optional<Json>> seen;
  // A one-command table whose body echoes the limit it sees, defaulting to 10, so the test
  // observes what the argument check passes through.
  std::vector<Command> table = {{.name = "extract_recent_turns",
                                 .runs_on = RunsOn::Blocking,
                                 .args = {{"limit", ArgKind::OptionalNonNegativeInteger}},
                                 .body =
                                     [&seen](const Args& args, CommandEnv&) {
                                       auto it = args.find("limit");
                                       const uint64_t limit =
                                           it == args.end() ? 10 : it->second.get<uint64_t>();
                                       return Answer::success(Json{{"limit", limit}});
                                     },
                                 .fallback = [] { return Json::array(); }}};
  const Json absent = call(table, "extract_recent_turns", Json::object()).value;
  // A null limit reaches the body as absent; passed on as null, get<uint64_t> would throw and this
  // Blocking command would answer with the fallback's empty array instead.
  EXPECT_EQ(call(table, "extract_recent_turns", Json{{"limit", nullptr}}).value, absent);
  EXPECT_EQ(call(table, "extract_recent_turns", Json{{"limit", 10}}).value, absent);
  // Absent arguments count as an empty object here, so the default of 10 applies.
  EXPECT_EQ(call(table, "extract_recent_turns", Json()).value, absent);
  EXPECT_EQ(call(table, "extract_recent_turns", Json{{"limit", 0}}).value, Json({{"limit", 0}}));
  // true is refused too, so booleans do not pass as integers.
  for (const Json& bad : {Json(-1), Json(2.5), Json("5"), Json(true)}) {
    Answer answer = call(table, "extract_recent_turns", Json{{"limit", bad}});
    EXPECT_FALSE(answer.ok) << bad.dump();
  }
}

TEST_F(DispatchFixture, AFailedBlockingWorkerAnswersTheDefaultValue) {
  // The body throws; for a Blocking command the dispatcher answers ok with the fallback's value,
  // so the caller never sees the exception.
  std::vector<Command> table = {
      {.name = "extract_coding_context",
       .runs_on = RunsOn::Blocking,
       .args = {},
       .body = [](const Args&, CommandEnv&) -> Answer { throw std::runtime_error("boom"); },
       .fallback =
           [] {
             return Json{{"default", true}};
           }}};
  Answer answer = call(table, "extract_coding_context", Json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json({{"default", true}}));
}

TEST_F(DispatchFixture, AuthCommandsWorkAgainstTheStoredFile) {
  // TempHome gives an empty home; the auth commands then read and delete .quarn/auth.json there.
  kinlet::test_support::TempHome home;
  EXPECT_EQ(call("check_auth_status").value.dump(), R"({"authenticated":false,"handle":null,"token":null})");
  home.write(".quarn/auth.json", R"({"token":"tk","handle":"bob"})");
  // Inside the dispatcher the token is returned exactly as stored.
  EXPECT_EQ(call("check_auth_status").value.dump(), R"({"authenticated":true,"handle":"bob","token":"tk"})");
  Answer out = call("logout");
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.value.is_null());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".quarn/auth.json"));
  // A second logout, with the file already gone, still succeeds.
  EXPECT_TRUE(call("logout").ok);
}

TEST_F(DispatchFixture, StopTranscriptionWithNothingRunningIsAnError) {
  // This fresh dispatcher has started no transcription, so stopping fails with a plain message.
  Answer answer = call("stop_transcription");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("Transcription is not running"));
}

}  // namespace
}  // namespace kinlet::app
