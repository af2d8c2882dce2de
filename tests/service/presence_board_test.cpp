// The presence list's ageing rules over a real SQLite store: active, away with its "ago" text, gone.
#include "service/src/routes/presence/presence_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "service/src/auth/accounts.h"
#include "service/src/bus/event_bus.h"
#include "service/src/clock.h"
#include "service/src/routes/presence/presence_entry.h"
#include "service/src/store/database.h"
#include "tests/service/sqlite_fixture.h"

namespace quarn {
namespace {

using nlohmann::json;

class PresenceBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = test::migrated_sqlite(dir_.path() / "db.sqlite");
    ASSERT_TRUE(store_);
    bus_ = make_local_bus();
  }
  void seen(const std::string& handle, std::int64_t ago_ms, bool live = false) {
    const auto now = now_ms();
    ASSERT_TRUE(Accounts(*store_).ensure_user(handle, std::nullopt, now - kDay));
    PresenceRow row;
    row.handle = handle;
    row.working_on = "work";
    row.metadata = json{{"tokens_in", 5}}.dump();
    row.updated_at = now - ago_ms;
    ASSERT_TRUE(PresenceStore(*store_).upsert(row));
    if (live) {
      ASSERT_TRUE(PresenceStore(*store_).set_live(handle, true, std::string("room-1")));
    }
  }
  test::TempDir dir_{"quarn-presence"};  // before the database: it goes after it is closed
  std::unique_ptr<Database> store_;
  std::unique_ptr<EventBus> bus_;
};

TEST_F(PresenceBoardTest, ActiveForTenMinutesThenAwayThenGone) {
  seen("fresh", 30'000);
  seen("nine", 9 * kMinute);
  seen("twelve", 12 * kMinute + 5'000, true);
  seen("hours", 3 * kHour + 1'000);
  seen("stale", 25 * kHour);
  PresenceBoard board(*store_, *bus_);
  auto body = board.current();
  ASSERT_TRUE(body) << body.error();
  const auto list = json::parse((*body)->json());
  std::map<std::string, json> active, away;
  for (const auto& e : list["active"]) active[e["handle"]] = e;
  for (const auto& e : list["away"]) away[e["handle"]] = e;
  EXPECT_EQ(active.size(), 2u);
  EXPECT_EQ(active["fresh"]["ago"], "just now");
  EXPECT_EQ(active["nine"]["ago"], "9m ago");
  ASSERT_EQ(away.size(), 2u);
  EXPECT_EQ(away["twelve"]["ago"], "12m ago");
  EXPECT_EQ(away["hours"]["ago"], "3h ago");
  // An away entry never claims to be live and carries no token activity.
  EXPECT_EQ(away["twelve"]["isLive"], false);
  EXPECT_TRUE(away["twelve"]["roomId"].is_null());
  EXPECT_TRUE(away["twelve"]["tokenActivity"].is_null());
  EXPECT_EQ(active.count("stale") + away.count("stale"), 0u);
}

TEST_F(PresenceBoardTest, CachedAnswerIsRebuiltOnlyAfterAChange) {
  seen("one", 1'000);
  PresenceBoard board(*store_, *bus_);
  auto first = board.current();
  ASSERT_TRUE(first);
  auto again = board.current();
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());  // the same shared bytes
  // A notice of a change that wrote nothing (or that this board saw already) keeps the version and
  // with it the validator.
  board.invalidate();
  auto unchanged = board.current();
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(first->get(), unchanged->get());
  seen("two", 1'000);
  bus_->publish("presence", "changed");  // what a change on any instance announces
  EXPECT_FALSE(board.cached());
  auto rebuilt = board.current();
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(first->get(), rebuilt->get());
  EXPECT_NE((*rebuilt)->json().find("\"two\""), std::string::npos);
}

// A list as a client keeps it: entries and sessions by handle.
struct KeptList {
  std::map<std::string, json> active, away, sessions;
  bool operator==(const KeptList&) const = default;
};

KeptList kept(const json& list) {
  KeptList out;
  for (const auto& e : list["active"]) out.active[e["handle"]] = e;
  for (const auto& e : list["away"]) out.away[e["handle"]] = e;
  for (const auto& e : list["sessions"]) out.sessions[e["handle"]] = e;
  return out;
}

// What a client does with a change list: drop what left, take what changed.
KeptList apply_changes(KeptList list, const json& changes) {
  for (const auto& h : changes["left"]) {
    list.active.erase(h);
    list.away.erase(h);
  }
  for (const auto& [key, into, other] :
       {std::tuple{"active", &list.active, &list.away}, std::tuple{"away", &list.away, &list.active}}) {
    for (const auto& e : changes[key]) {
      other->erase(e["handle"]);
      (*into)[e["handle"]] = e;
    }
  }
  for (const auto& id : changes["sessionsLeft"]) list.sessions.erase(id);
  for (const auto& e : changes["sessions"]) list.sessions[e["handle"]] = e;
  return list;
}

// A board reads only what changed since its last read: after each kind of change it must answer
// exactly what a board reading everything answers, and what changed since the first version must
// turn the first list into that one.
TEST_F(PresenceBoardTest, NamedChangesGiveTheSameListAsAFullRead) {
  for (int i = 0; i < 30; ++i) seen("user-" + std::to_string(i), (i + 1) * 40 * kMinute / 30);
  PresenceBoard board(*store_, *bus_);
  auto first = board.current();
  ASSERT_TRUE(first);
  const json first_list = json::parse((*first)->json());
  const auto first_version = parse_version(first_list["version"].get<std::string>());
  ASSERT_TRUE(first_version);
  PresenceStore rows(*store_);
  struct Step {
    std::string name;
    std::function<void()> change;
    std::string announced;
  };
  const std::vector<Step> steps = {
      {"a publish moves a user to the top", [&] { seen("user-17", 0); }, user_presence_change("user-17")},
      {"an away user comes back", [&] { seen("user-29", 1'000); }, user_presence_change("user-29")},
      {"a new user appears", [&] { seen("newcomer", 2'000); }, user_presence_change("newcomer")},
      {"going live", [&] { ASSERT_TRUE(rows.set_live("user-3", true, std::string("room-9"))); },
       user_presence_change("user-3")},
      {"going offline", [&] { ASSERT_TRUE(rows.remove("user-5")); }, user_presence_change("user-5")},
      {"an agent session starts",
       [&] {
         ASSERT_TRUE(rows.upsert_session(SessionRow{"s-1", "user-3", "{}", now_ms()}));
       },
       std::string(kSessionsChange)},
      {"an agent session ends",
       [&] {
         auto deleted = rows.delete_session("s-1", "user-3");
         ASSERT_TRUE(deleted && *deleted);
       },
       std::string(kSessionsChange)},
      {"a display name taken at sign-in",
       [&] { ASSERT_TRUE(Accounts(*store_).ensure_user("user-12", std::string("Twelve"), now_ms())); }, ""},
      {"two users at once",
       [&] {
         seen("user-8", 500);
         ASSERT_TRUE(rows.remove("user-9"));
       },
       "*"},
  };
  for (const auto& step : steps) {
    step.change();
    if (step.announced == "*") {
      bus_->publish("presence", user_presence_change("user-8"));
      bus_->publish("presence", user_presence_change("user-9"));
    } else if (!step.announced.empty()) {
      bus_->publish("presence", step.announced);
    } else {
      board.invalidate();  // nobody announced it: the board's next periodic read finds it
    }
    auto incremental = board.current();
    ASSERT_TRUE(incremental) << step.name;
    auto fresh = PresenceBoard(*store_, *bus_).current();
    ASSERT_TRUE(fresh) << step.name;
    // The same list at the same change of the database; the versions differ only in build time.
    auto list = json::parse((*incremental)->json()), fresh_list = json::parse((*fresh)->json());
    const auto version = parse_version(list["version"].get<std::string>());
    const auto fresh_version = parse_version(fresh_list["version"].get<std::string>());
    ASSERT_TRUE(version && fresh_version) << step.name;
    EXPECT_EQ(version->lineage, fresh_version->lineage) << step.name;
    EXPECT_EQ(version->seq, fresh_version->seq) << step.name;
    list.erase("version");
    fresh_list.erase("version");
    EXPECT_EQ(list, fresh_list) << step.name;
    auto changes = board.since(*first_version);
    ASSERT_TRUE(changes) << step.name;
    const json delta = json::parse((*changes)->json());
    EXPECT_EQ(delta["full"], false) << step.name;
    EXPECT_TRUE(apply_changes(kept(first_list), delta) == kept(fresh_list)) << step.name << ": " << delta;
  }
}

// Between two versions entries cross the active/away line and the end of their listing without
// any write: what changed since an earlier version names them.
TEST_F(PresenceBoardTest, ChangesSinceAnEarlierVersionIncludeEntriesThatAgedOut) {
  seen("fresh", 30'000);
  seen("nine", 9 * kMinute);
  seen("twelve", 12 * kMinute);
  seen("hours", 3 * kHour);
  seen("lapsed", kDay + 2 * kMinute);
  PresenceBoard board(*store_, *bus_);
  auto body = board.current();
  ASSERT_TRUE(body);
  auto version = parse_version(json::parse((*body)->json())["version"].get<std::string>());
  ASSERT_TRUE(version);
  // A client that read five minutes before this version, with nothing written since.
  PresenceVersion earlier = *version;
  earlier.at -= 5 * kMinute;
  auto changes = board.since(earlier);
  ASSERT_TRUE(changes);
  const json delta = json::parse((*changes)->json());
  EXPECT_EQ(delta["full"], false);
  EXPECT_EQ(delta["version"], version_text(*version));
  EXPECT_EQ(delta["active"], json::array());
  ASSERT_EQ(delta["away"].size(), 1u);
  EXPECT_EQ(delta["away"][0]["handle"], "twelve");
  EXPECT_EQ(delta["left"], json::array({"lapsed"}));

  // The same version again: nothing changed, and the answer keeps the client's version.
  auto same = board.since(*version);
  ASSERT_TRUE(same);
  const json unchanged = json::parse((*same)->json());
  EXPECT_EQ(unchanged["version"], version_text(*version));
  for (const char* key : {"active", "away", "left", "sessions", "sessionsLeft"})
    EXPECT_EQ(unchanged[key], json::array()) << key;
}

TEST(PresenceVersionText, OnlyTheIssuedFormIsRead) {
  const PresenceVersion v{"0123456789abcdef", 1234567, 1765900000000};
  EXPECT_EQ(parse_version(version_text(v)), v);
  for (const std::string bad :
       {"", "0123456789abcdef", "0123456789abcdef.1", "0123456789abcdef.1.2.3", "0123456789ABCDEF.1.2",
        "0123456789abcde.1.2", "0123456789abcdef..2", "0123456789abcdef.01.2", "0123456789abcdef.1.-2",
        "0123456789abcdef.1.zzzzzzzzzzzzz"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(AgoText, Boundaries) {
  EXPECT_EQ(ago_text(59'999), "just now");
  EXPECT_EQ(ago_text(60'000), "1m ago");
  EXPECT_EQ(ago_text(59 * kMinute + 59'999), "59m ago");
  EXPECT_EQ(ago_text(kHour), "1h ago");
  EXPECT_EQ(ago_text(kDay), "1d ago");
}

}  // namespace
}  // namespace quarn
