// What changed in the presence list since an earlier answer, over real HTTP: the changes of each
// kind of write, an unchanged list, refused and unknown versions, and the validators of both forms.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// Versions read "<lineage>.<change>.<epoch ms>", the numbers in base 36; tests move one part to
// make a version from the future or from long ago.
std::string base36(long long n) {
  // Digits are produced least significant first and each is inserted at the front, so no reversal
  // is needed; the do-while makes zero give "0". Example: 71 gives 71 % 36 = 35, 'z', then 71 / 36
  // = 1, '1' in front, "1z".
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

// Part 1 is the change number between the two dots; any other part number selects everything after
// the second dot, the epoch milliseconds. The chosen part is read in base 36, passed through
// `change`, written back in base 36, and the rest of the text is kept. Example: "k.1z.t" with part
// 1 and +1 reads 71, writes 72 as "20", giving "k.20.t".
std::string with_part(const std::string& version, int part,
                      const std::function<long long(long long)>& change) {
  // Both dots are found from the left, so the version must already hold at least two dots for the
  // part bounds to make sense.
  const auto first = version.find('.'), second = version.find('.', first + 1);
  const std::size_t begin = part == 1 ? first + 1 : second + 1;
  const std::size_t end = part == 1 ? second : version.size();
  // std::stoll in base 36 takes digits 0-9 and letters a-z, the same alphabet base36 writes.
  const long long value = std::stoll(version.substr(begin, end - begin), nullptr, 36);
  return version.substr(0, begin) + base36(change(value)) + version.substr(end);
}

// One service is shared by every test in the suite, so each test signs in users of its own and
// looks at its own handles.
class PresenceChanges : public SharedServiceSuite {
 protected:
  // Started once for the whole suite, with dev sign-in and a rate limit of 0, before any test
  // runs.
  static void SetUpTestSuite() { start({"--dev-login", "--rate-limit", "0"}); }

  // Goes through the older /api/presence route; the ASSERT stops the calling test if the publish
  // is not accepted.
  static void publish(const User& u, const std::string& work) {
    ASSERT_EQ(s().post("/api/presence", json{{"workingOn", work}}.dump(), u.token).status, 200);
  }
  // Without `since` the answer is the whole list; with it, the changes since that version. EXPECT
  // rather than ASSERT lets the body still be parsed and returned when the status is wrong.
  static json read(const std::string& token, const std::string& since = "") {
    const auto r = s().get("/api/v2/presence" + (since.empty() ? "" : "?since=" + since), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body);
  }
  // Entries come either as plain handle strings (as in "left" and "sessionsLeft") or as objects
  // carrying "handle"; both give handles in the order listed.
  static std::vector<std::string> handles(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
      out.push_back(e.is_string() ? e.get<std::string>() : e["handle"].get<std::string>());
    return out;
  }
  static bool holds(const json& list, const std::string& handle) {
    const auto all = handles(list);
    return std::find(all.begin(), all.end(), handle) != all.end();
  }
};

// Each kind of write is checked against the version read just before it, so every change list must
// name that write and nothing earlier.
TEST_F(PresenceChanges, EachKindOfWriteShowsInTheChangesSinceTheVersionBefore) {
  const User a = user("ada"), b = user("ben"), c = user("cy");
  // All three users publish first, so they are already listed when the first version is read and
  // later steps show only their own effect.
  for (const auto* u : {&a, &b, &c}) publish(*u, "start");
  // The session handle is built from cy's handle; the check below expects cy as its parent.
  const std::string session = c.handle + "/agent";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {"a publish", [&] { publish(a, "moved on"); },
       [&](const json& d) {
         // An exact match: ben and cy, who published before this version, must not reappear.
         ASSERT_EQ(handles(d["active"]), std::vector<std::string>{a.handle});
         EXPECT_EQ(d["active"][0]["workingOn"], "moved on");
         EXPECT_EQ(d["left"], json::array());
       }},
      {"going offline",
       [&] {
         // Going offline uses the v2 route; the user shows up in "left" as a bare handle, not in
         // "active".
         ASSERT_EQ(s().post("/api/v2/presence", json{{"action", "offline"}}.dump(), b.token).status, 200);
       },
       [&](const json& d) {
         EXPECT_EQ(handles(d["left"]), std::vector<std::string>{b.handle});
         EXPECT_EQ(d["active"], json::array());
       }},
      {"an agent session starts",
       [&] {
         ASSERT_EQ(
             s().post("/api/sessions", json{{"handle", session}, {"summary", "s"}}.dump(), c.token).status,
             200);
       },
       [&](const json& d) {
         // A session start lands in "sessions" only; it does not touch the parent's presence
         // entry.
         ASSERT_EQ(handles(d["sessions"]), std::vector<std::string>{session});
         EXPECT_EQ(d["sessions"][0]["parent"], c.handle);
         EXPECT_EQ(d["active"], json::array());
       }},
      {"an agent session ends",
       [&] { ASSERT_EQ(s().del("/api/sessions?handle=" + session, c.token).status, 200); },
       [&](const json& d) {
         // A session end is named by its handle in "sessionsLeft" and brings no session entry.
         EXPECT_EQ(d["sessionsLeft"], json::array({session}));
         EXPECT_EQ(d["sessions"], json::array());
       }},
  };
  // The version before the first step; each step then reads the changes since it and moves it
  // forward.
  std::string version = read(a.token)["version"];
  for (const auto& step : cases) {
    SCOPED_TRACE(step.name);
    step.change();
    // The answer echoes the version it was asked about in "since" and carries a new one in
    // "version".
    const json delta = read(a.token, version);
    EXPECT_EQ(delta["full"], false);
    EXPECT_EQ(delta["since"], version);
    // Every step writes something, so the version must move on.
    EXPECT_NE(delta["version"], version);
    step.check(delta);
    // Moving the version forward keeps the next step's change list from holding this step's
    // change.
    version = delta["version"];
  }
}

// With no write between the two reads, the changes since the first version are empty and the
// version stays the same.
TEST_F(PresenceChanges, NothingChangedAnswersEmptyListsAndTheSameVersion) {
  const User a = user("dot");
  publish(a, "still");
  const std::string version = read(a.token)["version"];
  const json delta = read(a.token, version);
  EXPECT_EQ(delta["version"], version);
  // Each of the five lists must be present as an empty array, not left out.
  for (const char* key : {"active", "away", "left", "sessions", "sessionsLeft"}) {
    EXPECT_EQ(delta[key], json::array()) << key;
  }
}

// Each bad form gets a 400 with the same message: empty, a plain word, an extra part, a lineage
// missing its first character, and a version whose last part has text no base-36 number can hold.
TEST_F(PresenceChanges, MalformedVersionsAreRefused) {
  const User a = user("eve");
  const std::string version = read(a.token)["version"];
  for (const std::string& bad : {std::string(""), std::string("yesterday"), version + ".1", version.substr(1),
                                 with_part(version, 1, [](long long) { return 0; }) + "x%21"}) {
    const auto r = s().get("/api/v2/presence?since=" + bad, a.token);
    EXPECT_EQ(r.status, 400) << bad;
    // The error text is the same for every kind of bad version.
    EXPECT_EQ(J(r.body)["error"], "since must be a version from an earlier presence answer") << bad;
  }
}

// Versions this database cannot answer from get the whole list, marked as such.
TEST_F(PresenceChanges, UnknownVersionsGetTheFullList) {
  // Each case is a well-formed version this database cannot answer changes for; each must get the
  // full list, marked with "full": true.
  const User a = user("fay");
  publish(a, "here");
  const std::string version = read(a.token)["version"];
  // Another database (a process of its own, always SQLite) has another lineage.
  ServiceProcess other({"--dev-login", "--rate-limit", "0"}, false);
  // A second service process has a database of its own, so its version carries a lineage this one
  // never issued.
  const std::string elsewhere =
      J(other.get("/api/v2/presence", other.sign_in(unique_handle("gus"))).body)["version"];
  // From the future: a change number 1000 past this version. Long ago: a time 31 minutes before
  // it, which the test takes as older than the changes kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another database's", elsewhere},
      {"from the future", with_part(version, 1, [](long long seq) { return seq + 1000; })},
      {"older than the changes kept", with_part(version, 2, [](long long at) { return at - 31 * 60'000; })},
  };
  for (const auto& [name, since] : cases) {
    const json full = read(a.token, since);
    EXPECT_EQ(full["full"], true) << name;
    EXPECT_TRUE(holds(full["active"], a.handle)) << name;
    EXPECT_TRUE(full["away"].is_array() && full["sessions"].is_array()) << name;
    EXPECT_TRUE(full["version"].is_string()) << name;
    // A full answer has no "left" list; the client takes the lists as they stand.
    EXPECT_FALSE(full.contains("left")) << name;
  }
}

// The full list holds exactly its three lists plus "version", with no "full" or "since" keys.
TEST_F(PresenceChanges, TheFullListGainsOnlyItsVersion) {
  const User a = user("hal");
  publish(a, "listed");
  const json list = read(a.token);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted by default, so items() yields them in alphabetical
  // order, the order written below.
  for (const auto& [key, value] : list.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "away", "sessions", "version"}));
  EXPECT_TRUE(holds(list["active"], a.handle));
}

// Readers polling with the same version share one answer: its validator gives a 304, and its
// compressed form is the same answer.
TEST_F(PresenceChanges, ChangeListsRevalidateAndCompress) {
  // The second publish after reading the version makes the change list since it non-empty.
  const User a = user("ida");
  publish(a, "one");
  const std::string version = read(a.token)["version"];
  publish(a, "two");
  const HeaderList auth = {{"Authorization", "Bearer " + a.token}};
  const std::string target = "/api/v2/presence?since=" + version;
  // A raw request is used so the response headers can be read.
  const auto first = http(s().port(), "GET", target, auth);
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.header("etag");
  ASSERT_FALSE(etag.empty());
  HeaderList revalidate = auth;
  revalidate.emplace_back("If-None-Match", etag);
  // Sending the etag back for the same target must give 304 Not Modified.
  EXPECT_EQ(http(s().port(), "GET", target, revalidate).status, 304);
  HeaderList gzip = auth;
  gzip.emplace_back("Accept-Encoding", "gzip");
  const auto compressed = http(s().port(), "GET", target, gzip);
  EXPECT_EQ(compressed.header("content-encoding"), "gzip");
  // The gzip form carries the same etag, so it is the same answer in another encoding.
  EXPECT_EQ(compressed.header("etag"), etag);
}

// Readers polling at the same cadence share answers only if the list takes in changes now and then,
// not at every read: within --presence-every of its last build a read gets that build.
TEST(PresenceCadence, ChangesWaitForTheNextBuildButAVersionFromAheadIsReadAtOnce) {
  // With --presence-every at 60000 ms the list is rebuilt at most once a minute, so the second
  // publish is not taken in by the reads that follow.
  ServiceProcess slow({"--dev-login", "--rate-limit", "0", "--presence-every", "60000"});
  const auto ada = unique_handle("ada");
  const auto token = slow.sign_in(ada);
  ASSERT_EQ(slow.post("/api/presence", json{{"workingOn", "first"}}.dump(), token).status, 200);
  const auto first = J(slow.get("/api/v2/presence", token).body);
  ASSERT_EQ(slow.post("/api/presence", json{{"workingOn", "second"}}.dump(), token).status, 200);
  // The held read gets the first build: the same version and the first text.
  const auto held = J(slow.get("/api/v2/presence", token).body);
  EXPECT_EQ(held["version"], first["version"]);
  EXPECT_EQ(held["active"][0]["workingOn"], "first");
  // Changes since the first version are empty, because the build they are taken from has not
  // changed.
  const auto unchanged =
      J(slow.get("/api/v2/presence?since=" + first["version"].get<std::string>(), token).body);
  EXPECT_EQ(unchanged["full"], false);
  EXPECT_TRUE(unchanged["active"].empty());
  // Another instance that took the second publish in names a later change: this one reads it first
  // and answers what changed, not the whole list.
  const std::string first_version = first["version"];
  // The change number sits between the first and second dots; it is read in base 36.
  const auto dot = first_version.find('.'), second_dot = first_version.find('.', dot + 1);
  const long long seq = std::stoll(first_version.substr(dot + 1, second_dot - dot - 1), nullptr, 36);
  // A version one change ahead of the first, with the same lineage and time, as another instance
  // that took in the second publish would issue.
  const std::string ahead =
      first_version.substr(0, dot + 1) + base36(seq + 1) + first_version.substr(second_dot);
  // A version ahead of the last build makes the instance read the store at once rather than wait
  // for its cadence, and it answers a change list, not the whole list.
  const auto from_ahead = J(slow.get("/api/v2/presence?since=" + ahead, token).body);
  EXPECT_EQ(from_ahead["full"], false) << from_ahead.dump();
  // That read also rebuilt the list, so a plain read now shows the second publish and a new
  // version.
  const auto now = J(slow.get("/api/v2/presence", token).body);
  EXPECT_EQ(now["active"][0]["workingOn"], "second");
  EXPECT_NE(now["version"], first["version"]);
}

}  // namespace
}  // namespace quarn::test
