/*
 * Checks extract_coding_context against a scratch home holding an activity database and agent
 * project folders. Each test writes events through testing::add and compares fields of the
 * CodingDNA record: the current project, branch, model and session length from the latest
 * assistant event; token totals for the local day; ranked projects, languages and topics; weekly
 * sessions; the streak; and the stuck signal. Table tests build a fresh ActivityHome per case, so
 * rows from one case never reach the next. Missing or foreign databases and missing columns must
 * leave only the affected fields at their defaults.
 */
#include "context_extractor/coding_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/context_extractor/test_home.h"

namespace kinlet::context {
namespace {

using test_support::ActivityEvent;
using test_support::on_local_day;
using test_support::utc_ago;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// The transcript path lies in a projects folder whose dash-encoded name ends in shop-api; the
// tests expect active_project to come out as shop-api from it.
ActivityEvent assistant_in(const std::string& session, const std::string& timestamp) {
  ActivityEvent event;
  event.type = "assistant";
  event.session_id = session;
  event.timestamp = timestamp;
  event.file_name = "/Users/ana/.claude/projects/-Users-ana-Projects-shop-api/" + session + ".jsonl";
  event.git_branch = "main";
  event.model = "claude-sonnet-4";
  return event;
}

// A prompt carrying only a file and an insertion time, enough for the tests that rank projects and
// languages.
ActivityEvent in_file(const std::string& file_name, const std::string& inserted_at) {
  ActivityEvent event;
  event.type = "human";
  event.file_name = file_name;
  event.inserted_at = inserted_at;
  return event;
}

class CodingContext : public ::testing::Test {
 protected:
  CodingDNA extract() const { return extract_coding_context(testing::quick_reads()); }
  testing::ActivityHome home_;
};

// With no database, only projects_known is filled, from the folder name's part after Projects-.
TEST_F(CodingContext, NoDatabaseLeavesDatabaseFieldsAtDefaultsAndStillScansMemory) {
  home_.add_agent_folder("-Users-ana-Projects-shop-api");
  CodingDNA expected;
  expected.projects_known = {"shop-api"};
  EXPECT_EQ(extract(), expected);
  // Nothing was created on the way.
  EXPECT_FALSE(std::filesystem::exists(home_.db_path().parent_path()));
}

TEST_F(CodingContext, DatabaseWithoutTheTableOrNotADatabaseGivesDefaults) {
  home_.add_agent_folder("-u-Projects-kept");
  CodingDNA expected;
  expected.projects_known = {"kept"};
  {
    std::filesystem::create_directories(home_.db_path().parent_path());
    auto db = test_support::ActivityDbBuilder::create(home_.db_path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("DROP TABLE conversation_events; CREATE TABLE other (x)").ok());
  }
  EXPECT_EQ(extract(), expected);
  std::filesystem::remove(home_.db_path());
  // 8192 bytes of the same letter are not a database at all, and must give the same defaults as a
  // database without the table.
  home_.home().write(home_.db_path(), std::string(8192, 'z'));
  EXPECT_EQ(extract(), expected);
}

struct MissingColumnCase {
  const char* name;
  const char* table;   // the recorder's table without one column
  const char* insert;  // two rows: a prompt an hour ago and a reply a minute ago
  std::optional<std::string> active_project;
  std::vector<std::string> top_projects;
  uint32_t weekly_sessions;
};

TEST_F(CodingContext, AStepThatCannotRunLeavesOnlyItsOwnFields) {
  const MissingColumnCase cases[] = {
      {"no_model_column",
       "CREATE TABLE conversation_events (id INTEGER PRIMARY KEY, event_type TEXT, event_message TEXT, "
       "event_session_id TEXT, event_git_branch TEXT, event_timestamp TEXT, event_input_tokens INTEGER, "
       "event_output_tokens INTEGER, file_name TEXT, inserted_at TEXT)",
       "INSERT INTO conversation_events (event_type, event_session_id, file_name, inserted_at) VALUES "
       "('human', 's1', '/p/Projects/shop/t.jsonl', datetime('now', '-1 hour')), "
       "('assistant', 's1', '/p/Projects/shop/t.jsonl', datetime('now', '-1 minute'))",
       std::nullopt,
       {"shop"},
       1},
      {"no_inserted_at_column",
       "CREATE TABLE conversation_events (id INTEGER PRIMARY KEY, event_type TEXT, event_message TEXT, "
       "event_session_id TEXT, event_git_branch TEXT, event_model TEXT, event_timestamp TEXT, "
       "event_input_tokens INTEGER, event_output_tokens INTEGER, file_name TEXT)",
       "INSERT INTO conversation_events (event_type, event_session_id, file_name) VALUES "
       "('human', 's1', '/p/Projects/shop/t.jsonl'), ('assistant', 's1', '/p/Projects/shop/t.jsonl')",
       "shop",
       {},
       0},
  };
  for (const auto& c : cases) {
    testing::ActivityHome home;
    auto db = home.create_db();
    ASSERT_TRUE(db.exec(std::string("DROP TABLE conversation_events; ") + c.table).ok()) << c.name;
    ASSERT_TRUE(db.exec(c.insert).ok()) << c.name;
    const CodingDNA profile = extract_coding_context(testing::quick_reads());
    EXPECT_EQ(profile.active_project, c.active_project) << c.name;
    EXPECT_EQ(profile.top_projects, c.top_projects) << c.name;
    EXPECT_EQ(profile.weekly_sessions, c.weekly_sessions) << c.name;
  }
}

// Both events are prompts, so nothing comes from an assistant event: the current work is empty,
// and 1.8 million tokens still do not set the stuck signal. The week's session count does include
// the prompt's session.
TEST_F(CodingContext, NoAssistantEventsLeavesTheCurrentWorkEmptyAndNeverStuck) {
  auto db = home_.create_db();
  ActivityEvent prompt;
  prompt.type = "human";
  prompt.session_id = "s1";
  prompt.timestamp = "2025-03-07T08:00:00Z";
  prompt.input_tokens = 900000;
  prompt.output_tokens = 900000;
  prompt.inserted_at = utc_ago(5min);
  ActivityEvent later = prompt;
  later.timestamp = "2025-03-07T10:00:00Z";
  testing::add(db, {prompt, later});
  const CodingDNA profile = extract();
  EXPECT_EQ(profile.active_project, std::nullopt);
  EXPECT_EQ(profile.branch, std::nullopt);
  EXPECT_EQ(profile.model, std::nullopt);
  EXPECT_EQ(profile.session_minutes, 0u);
  EXPECT_FALSE(profile.stuck_signal);
  EXPECT_EQ(profile.weekly_sessions, 1u);
}

TEST_F(CodingContext, NullFileNameLeavesOnlyTheProjectEmpty) {
  auto db = home_.create_db();
  ActivityEvent first = assistant_in("s1", "2025-03-07T10:00:00Z");
  ActivityEvent last = assistant_in("s1", "2025-03-07T10:30:00Z");
  // The latest assistant event has no file, so only the project goes; branch and model still come
  // from that event, and the span of its session is 30 minutes.
  last.file_name = std::nullopt;
  last.git_branch = "feature/login";
  testing::add(db, {first, last});
  const CodingDNA profile = extract();
  EXPECT_EQ(profile.active_project, std::nullopt);
  EXPECT_EQ(profile.branch, "feature/login");
  EXPECT_EQ(profile.model, "claude-sonnet-4");
  EXPECT_EQ(profile.session_minutes, 30u);
}

TEST_F(CodingContext, LatestAssistantEventNamesProjectBranchAndModel) {
  auto db = home_.create_db();
  ActivityEvent older = assistant_in("s0", "2025-03-06T10:00:00Z");
  older.file_name = "/Users/ana/Projects/ledger/x.jsonl";
  // Latest is decided by timestamp among assistant events only. Its missing branch gives null
  // rather than the older event's branch, and the later prompt in another folder is ignored.
  ActivityEvent latest = assistant_in("s1", "2025-03-07T10:00:00Z");
  latest.git_branch = std::nullopt;
  ActivityEvent prompt_after;
  prompt_after.type = "human";
  prompt_after.file_name = "/Users/ana/Projects/other/y.jsonl";
  testing::add(db, {older, latest, prompt_after});
  const CodingDNA profile = extract();
  EXPECT_EQ(profile.active_project, "shop-api");
  EXPECT_EQ(profile.branch, std::nullopt);
  EXPECT_EQ(profile.model, "claude-sonnet-4");
}

struct SessionCase {
  const char* name;
  std::vector<std::string> timestamps;  // of the latest assistant event's session
  uint64_t minutes;
};

TEST_F(CodingContext, SessionMinutesAreWholeMinutesOfTheSessionSpan) {
  // Spans are truncated to whole minutes: 10:00:00 to 10:59:59 gives 59. Offsets are applied, so
  // 12:15+02:00 is 10:15 UTC and gives 15. From .900 to 2:00.100 is 119.2 seconds and gives 1. A
  // single event or any endpoint that cannot be parsed gives 0.
  const SessionCase cases[] = {
      {"59m59s", {"2025-03-07T10:00:00Z", "2025-03-07T10:30:00Z", "2025-03-07T10:59:59Z"}, 59},
      {"one_hour", {"2025-03-07T10:00:00Z", "2025-03-07T11:00:00Z"}, 60},
      {"offsets", {"2025-03-07T10:00:00Z", "2025-03-07T12:15:00+02:00"}, 15},
      {"fractions", {"2025-03-07T10:00:00.900Z", "2025-03-07T10:02:00.100Z"}, 1},
      {"single_event", {"2025-03-07T10:00:00Z"}, 0},
      {"not_rfc3339", {"2025-03-07 10:00:00", "2025-03-07 11:00:00"}, 0},
      {"one_bad_end", {"2025-03-07T10:00:00Z", "yesterday"}, 0},
      // Text order and time order disagree: the span is negative, which counts as 0.
      {"negative", {"2025-03-07T10:00:00-05:00", "2025-03-07T11:00:00Z"}, 0},
  };
  for (const auto& c : cases) {
    testing::ActivityHome home;
    auto db = home.create_db();
    std::vector<ActivityEvent> events;
    // An earlier event of another session checks that only the latest event's session is measured.
    ActivityEvent other = assistant_in("other", "2025-01-01T00:00:00Z");
    events.push_back(other);
    for (const auto& ts : c.timestamps) events.push_back(assistant_in("s1", ts));
    testing::add(db, events);
    EXPECT_EQ(extract_coding_context(testing::quick_reads()).session_minutes, c.minutes) << c.name;
  }
}

TEST_F(CodingContext, TokensTodayAddUpTodaysAssistantEvents) {
  auto db = home_.create_db();
  // A missing output count is stored as null, to show that it adds nothing.
  auto tokens = [](const char* type, std::string inserted_at, int64_t in, std::optional<int64_t> out) {
    ActivityEvent event;
    event.type = type;
    event.inserted_at = std::move(inserted_at);
    event.input_tokens = in;
    event.output_tokens = out;
    return event;
  };
  testing::add(
      db, {tokens("assistant", on_local_day(0), 100, 10), tokens("assistant", on_local_day(0), 50, {}),
           tokens("human", on_local_day(0), 7000, 7000), tokens("assistant", on_local_day(1), 9000, 9000)});
  // Only today's assistant rows count: 100 + 50 input and 10 output; the prompt and yesterday's
  // row are left out.
  EXPECT_EQ(extract().tokens_today, (TokenUsage{150, 10}));
}

// A time zone for one test; the C library re-reads it on the way in and out.
class ScopedZone {
 public:
  // The variable is held in an optional so the destructor can restore TZ before calling tzset;
  // calling it first would keep the test zone loaded.
  explicit ScopedZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<test_support::ScopedEnv> env_;
};

TEST_F(CodingContext, TodayIsTheLocalDateMatchedAgainstTheStoredUtcDate) {
  // Fourteen hours ahead of UTC: for ten hours of each UTC day the local date is already tomorrow.
  ScopedZone zone("XXX-14");
  auto db = home_.create_db();
  ActivityEvent local_today;
  local_today.inserted_at = on_local_day(0);
  local_today.input_tokens = 5;
  local_today.output_tokens = 1;
  ActivityEvent utc_now;
  utc_now.inserted_at = utc_ago(0s);
  utc_now.input_tokens = 100;
  utc_now.output_tokens = 100;
  testing::add(db, {local_today, utc_now});
  // The check is written to pass at any hour. It compares the local date with the first ten
  // characters of the stored UTC text, as the extractor is expected to.
  const bool same_date = test_support::local_day(0) == utc_now.inserted_at->substr(0, 10);
  const CodingDNA profile = extract();
  // On the same date both rows count, giving 5 + 100 and 1 + 100; otherwise only the row stamped
  // with the local date counts.
  const TokenUsage expected = same_date ? TokenUsage{105, 101} : TokenUsage{5, 1};
  EXPECT_EQ(profile.tokens_today, expected);
  // When the dates differ the UTC row's day is the local yesterday, which extends the streak.
  EXPECT_EQ(profile.streak_days, same_date ? 1u : 2u);
}

TEST_F(CodingContext, NegativeTokenSumsCountAsZero) {
  auto db = home_.create_db();
  ActivityEvent odd;
  odd.inserted_at = on_local_day(0);
  odd.input_tokens = -40;
  odd.output_tokens = 12;
  testing::add(db, {odd});
  // Each sum is floored at zero on its own: the input of -40 becomes 0 while the output stays 12.
  EXPECT_EQ(extract().tokens_today, (TokenUsage{0, 12}));
}

// Shop-api's two files add up to 30 + 12 = 42 events, beating other's 35, although each file alone
// would lose. The old project's 90 events are eight days old and fall outside the window.
TEST_F(CodingContext, TranscriptFilesOfOneProjectAreMergedBeforeRanking) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  auto repeat = [&events](const std::string& file, int times, const std::string& inserted_at) {
    for (int i = 0; i < times; ++i) events.push_back(in_file(file, inserted_at));
  };
  const std::string recent = utc_ago(2h);
  repeat("/Users/ana/.claude/projects/-Users-ana-Projects-shop-api/a.jsonl", 30, recent);
  repeat("/Users/ana/.claude/projects/-Users-ana-Projects-other/c.jsonl", 35, recent);
  repeat("/Users/ana/.claude/projects/-Users-ana-Projects-shop-api/b.jsonl", 12, recent);
  repeat("/Users/ana/.claude/projects/-Users-ana-Projects-old/d.jsonl", 90, utc_ago(8 * 24h));
  testing::add(db, events);
  EXPECT_THAT(extract().top_projects, ElementsAre("shop-api", "other"));
}

TEST_F(CodingContext, AtMostFiveProjectsBusiestFirst) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  // Project pN gets N events, so p7 is busiest; only the top five are kept, and the empty file
  // name adds no project.
  for (int project = 1; project <= 7; ++project) {
    for (int i = 0; i < project; ++i) {
      events.push_back(in_file("/p/Projects/p" + std::to_string(project) + "/t.jsonl", utc_ago(1h)));
    }
  }
  events.push_back(in_file("", utc_ago(1h)));  // no project at all
  testing::add(db, events);
  EXPECT_THAT(extract().top_projects, ElementsAre("p7", "p6", "p5", "p4", "p3"));
}

TEST_F(CodingContext, LanguagesCountTranscriptFilesNotEvents) {
  auto db = home_.create_db();
  const std::string recent = utc_ago(1h);
  std::vector<ActivityEvent> events = {in_file("a.ts", recent), in_file("b.tsx", recent),
                                       in_file("c.rs", recent), in_file("Cargo.toml", recent),
                                       in_file("Cargo.toml", recent)};
  events.push_back(in_file("old.py", utc_ago(8 * 24h)));
  testing::add(db, events);
  // Files are counted once each: TypeScript has a.ts and b.tsx, Rust has c.rs and Cargo.toml.
  // Counted per event, Cargo.toml's two rows would give Rust three and put it first. The old
  // Python file is outside the window.
  EXPECT_THAT(extract().top_languages, ElementsAre("TypeScript", "Rust"));
}

TEST_F(CodingContext, TopicsCountRecentPromptsOnly) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  for (int i = 0; i < 20; ++i) {
    ActivityEvent prompt;
    prompt.type = "human";
    prompt.message = "Please fix the LOGIN test";
    prompt.inserted_at = utc_ago(10min);
    events.push_back(prompt);
  }
  ActivityEvent reply;
  reply.type = "assistant";
  reply.message = "deploy deploy";
  reply.inserted_at = utc_ago(10min);
  ActivityEvent old_prompt;
  old_prompt.type = "human";
  old_prompt.message = "database";
  old_prompt.inserted_at = utc_ago(25h);
  events.push_back(reply);
  events.push_back(old_prompt);
  testing::add(db, events);
  // Topics come lowercased from recent prompts only; the reply's repeated word and the 25-hour-old
  // prompt add nothing.
  EXPECT_THAT(extract().recent_topics, UnorderedElementsAre("test", "login"));
}

TEST_F(CodingContext, WeeklySessionsCountDistinctSessionsOfTheLastWeek) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  for (const char* session : {"a", "b", "b", "c"}) {
    ActivityEvent event;
    event.session_id = session;
    event.inserted_at = utc_ago(3 * 24h);
    events.push_back(event);
  }
  ActivityEvent no_session;
  no_session.inserted_at = utc_ago(1h);
  ActivityEvent old;
  old.session_id = "old";
  old.inserted_at = utc_ago(8 * 24h);
  events.push_back(no_session);
  events.push_back(old);
  testing::add(db, events);
  // Sessions a, b, b and c are three distinct sessions; the row without a session and the one from
  // eight days ago are not counted.
  EXPECT_EQ(extract().weekly_sessions, 3u);
}

struct StreakCase {
  const char* name;
  std::vector<int> active_days_ago;
  uint32_t streak;
};

TEST_F(CodingContext, StreakCountsConsecutiveDaysEndingToday) {
  // The streak counts back from today without a gap: a gap two days back stops it at 2, activity
  // only yesterday gives 0, and several events on one day count once.
  const StreakCase cases[] = {
      {"today_yesterday_three_ago", {0, 1, 3}, 2},
      {"yesterday_only", {1}, 0},
      {"today_only", {0}, 1},
      {"five_in_a_row", {4, 3, 2, 1, 0}, 5},
      {"repeats_on_a_day", {0, 0, 0, 1}, 2},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    testing::ActivityHome home;
    auto db = home.create_db();
    std::vector<ActivityEvent> events;
    for (int days : c.active_days_ago) {
      ActivityEvent event;
      event.inserted_at = on_local_day(days);
      events.push_back(event);
    }
    // With no active days, no rows are added at all.
    if (!events.empty()) testing::add(db, events);
    EXPECT_EQ(extract_coding_context(testing::quick_reads()).streak_days, c.streak) << c.name;
  }
}

TEST_F(CodingContext, LongStreaksReachBackAlmostTheWholeWindow) {
  auto db = home_.create_db();
  std::vector<ActivityEvent> events;
  for (int days = 0; days < 59; ++days) {
    ActivityEvent event;
    event.inserted_at = on_local_day(days);
    events.push_back(event);
  }
  testing::add(db, events);
  // 59 consecutive local days, today included, all count.
  EXPECT_EQ(extract().streak_days, 59u);
}

struct StuckCase {
  const char* name;
  int64_t tokens_last_hour;
  int session_minutes;
  bool stuck;
};

// Stuck needs more than 100000 tokens in the last hour and a session of more than 60 minutes;
// either bound reached exactly is not enough.
TEST_F(CodingContext, StuckMeansHeavyTokensInsideALongSession) {
  const StuckCase cases[] = {
      {"over_both", 100001, 61, true},
      {"session_exactly_an_hour", 100001, 60, false},
      {"tokens_exactly_the_bound", 100000, 61, false},
      {"light_use", 10, 300, false},
  };
  for (const auto& c : cases) {
    testing::ActivityHome home;
    auto db = home.create_db();
    // The extra second makes the truncated span come out at exactly session_minutes: 61 minutes
    // and 1 second gives 61.
    const auto start = std::chrono::system_clock::now() - std::chrono::minutes(c.session_minutes) - 1s;
    ActivityEvent first = assistant_in("long", test_support::rfc3339(start));
    first.inserted_at = utc_ago(3h);
    ActivityEvent heavy = assistant_in("long", test_support::rfc3339(std::chrono::system_clock::now()));
    heavy.inserted_at = utc_ago(5min);
    // The hour's total is this input plus the other session's 1 token: 100000 + 1 = 101001 is
    // wrong, it is 100000 + 1 = 100001 for over_both. The first event, inserted 3 hours ago, is
    // outside the hour.
    heavy.input_tokens = c.tokens_last_hour - 1;
    heavy.output_tokens = std::nullopt;  // a missing output count adds nothing
    ActivityEvent rest;
    rest.type = "assistant";
    rest.session_id = "elsewhere";
    rest.inserted_at = utc_ago(20min);
    rest.input_tokens = 1;
    rest.output_tokens = 0;
    ActivityEvent prompt;  // prompts' tokens do not count
    prompt.type = "human";
    prompt.inserted_at = utc_ago(1min);
    prompt.input_tokens = 500000;
    // The heavy event stays the latest assistant event.
    testing::add(db, {first, rest, prompt, heavy});
    const CodingDNA profile = extract_coding_context(testing::quick_reads());
    EXPECT_EQ(profile.session_minutes, static_cast<uint64_t>(c.session_minutes)) << c.name;
    EXPECT_EQ(profile.stuck_signal, c.stuck) << c.name;
  }
}

TEST_F(CodingContext, UnknownHomeLooksInTheCurrentDirectory) {
  testing::ActivityHome place;
  place.add_agent_folder("-x-Projects-here");
  auto db = place.create_db();
  testing::add(db, {assistant_in("s1", "2025-03-07T10:00:00Z")});
  // With HOME empty and the current directory set to the scratch home, both the database and the
  // project folders are found relative to the current directory.
  test_support::ScopedEnv no_home("HOME", "");
  test_support::ScopedCurrentDir inside(place.home().path());
  const CodingDNA profile = extract_coding_context(testing::quick_reads());
  EXPECT_EQ(profile.active_project, "shop-api");
  EXPECT_THAT(profile.projects_known, ElementsAre("here"));
}

TEST_F(CodingContext, RecordSerialisesInFieldOrderWithNulls) {
  // Fields serialise in declaration order, absent values as null, and tokens_today as a nested
  // object with input and output.
  EXPECT_EQ(
      to_json(CodingDNA{}).dump(),
      R"({"active_project":null,"branch":null,"model":null,"session_minutes":0,)"
      R"("tokens_today":{"input":0,"output":0},"top_projects":[],"top_languages":[],"recent_topics":[],)"
      R"("weekly_sessions":0,"streak_days":0,"stuck_signal":false,"projects_known":[]})");
  CodingDNA filled;
  filled.active_project = "shop";
  filled.model = "m";
  filled.session_minutes = 42;
  filled.tokens_today = {3, 4};
  filled.top_projects = {"shop"};
  filled.streak_days = 2;
  filled.stuck_signal = true;
  EXPECT_EQ(
      to_json(filled).dump(),
      R"({"active_project":"shop","branch":null,"model":"m","session_minutes":42,)"
      R"("tokens_today":{"input":3,"output":4},"top_projects":["shop"],"top_languages":[],"recent_topics":[],)"
      R"("weekly_sessions":0,"streak_days":2,"stuck_signal":true,"projects_known":[]})");
}

}  // namespace
}  // namespace kinlet::context
