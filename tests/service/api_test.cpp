// The API over real HTTP on loopback: each route's success shape and its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/service/gunzip.h"
#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

json J(const std::string& text) {
  return json::parse(text);
}

class Api : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServiceProcess({"--dev-login", "--rate-limit", "0"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ServiceProcess& s() { return *server_; }
  static inline ServiceProcess* server_ = nullptr;
};

TEST_F(Api, HealthAnswersWithoutToken) {
  const auto r = s().get("/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(J(r.body)["ok"], true);
}

TEST_F(Api, UnknownPathIs404AndWrongMethodIs405) {
  EXPECT_EQ(s().get("/api/nothing-here").status, 404);
  EXPECT_EQ(s().del("/api/messages/read").status, 405);
}

TEST_F(Api, PublishedPresenceIsListedWithEveryField) {
  const auto alice = unique_handle("alice");
  const auto token = s().sign_in(alice);
  const json body = {{"username", alice},
                     {"workingOn", "api on feat-x"},
                     {"project", "api"},
                     {"clientName", "quarn-kinlet"},
                     {"clientVersion", "0.5.9"},
                     {"source", "kinlet"},
                     {"clientMetadata",
                      {{"branch", "feat-x"},
                       {"model", "claude-opus-4"},
                       {"phase", "debugging"},
                       {"tokens_in", 1200},
                       {"tokens_out", 300},
                       {"tech_stack", {"Go"}}}}};
  ASSERT_EQ(s().post("/api/presence", body.dump(), token).status, 200);
  const auto list = J(s().get("/api/v2/presence", token).body);
  ASSERT_TRUE(list["active"].is_array());
  ASSERT_TRUE(list["away"].is_array());
  ASSERT_TRUE(list["sessions"].is_array());
  json mine;
  for (const auto& e : list["active"]) {
    if (e["handle"] == alice) mine = e;
  }
  ASSERT_FALSE(mine.is_null());
  EXPECT_EQ(mine["workingOn"], "api on feat-x");
  EXPECT_EQ(mine["project"], "api");
  EXPECT_EQ(mine["model"], "claude-opus-4");
  EXPECT_EQ(mine["ago"], "just now");
  EXPECT_EQ(mine["sources"], json::array({"kinlet"}));
  EXPECT_EQ(mine["mood"], "debugging");
  EXPECT_EQ(mine["mood_inferred"], true);
  EXPECT_EQ(mine["isLive"], false);
  EXPECT_TRUE(mine["roomId"].is_null());
  EXPECT_EQ(mine["displayName"], alice);
  EXPECT_EQ(mine["clientMetadata"]["branch"], "feat-x");
  EXPECT_EQ(mine["tokenActivity"]["tokens_in"], 1200);
  EXPECT_TRUE(mine["firstSeen"].is_string());
  EXPECT_TRUE(mine["lastSeen"].is_string());
}

TEST_F(Api, DeclaredMoodIsNotMarkedInferred) {
  const auto bob = unique_handle("bob");
  const auto token = s().sign_in(bob);
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "x"}, {"mood", "shipping"}}.dump(), token).status,
            200);
  const json list1 = J(s().get("/api/v2/presence", token).body);
  for (const auto& e : list1["active"]) {
    if (e["handle"] != bob) continue;
    EXPECT_EQ(e["mood"], "shipping");
    EXPECT_EQ(e["mood_inferred"], false);
    return;
  }
  FAIL() << "not listed";
}

TEST_F(Api, OfflineNoticeRemovesTheUserAtOnce) {
  const auto carol = unique_handle("carol");
  const auto token = s().sign_in(carol);
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "x"}}.dump(), token).status, 200);
  const auto listed = [&] {
    const auto list = J(s().get("/api/v2/presence", token).body);
    for (const auto* key : {"active", "away"}) {
      for (const auto& e : list[key]) {
        if (e["handle"] == carol) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(listed());
  // The exact bytes the desktop app sends when it quits.
  const auto r =
      s().post("/api/v2/presence", "{\"action\":\"offline\",\"username\":\"" + carol + "\"}", token);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(listed());
}

// Clients re-read the list every few seconds: an unchanged list costs a 304, a changed one comes
// gzip-compressed to clients that take it, and both forms carry the same list.
TEST_F(Api, PresenceListRevalidatesAndCompresses) {
  const auto reader = unique_handle("reader");
  const auto token = s().sign_in(reader);
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "first"}}.dump(), token).status, 200);
  const HeaderList auth = {{"Authorization", "Bearer " + token}};
  const auto plain = http(s().port(), "GET", "/api/v2/presence", auth);
  ASSERT_EQ(plain.status, 200);
  const std::string etag = plain.header("etag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(plain.header("content-encoding"), "");

  auto with = [&](HeaderList extra) {
    HeaderList headers = auth;
    headers.insert(headers.end(), extra.begin(), extra.end());
    return http(s().port(), "GET", "/api/v2/presence", headers);
  };
  const auto gz = with({{"Accept-Encoding", "br, gzip;q=0.8"}});
  ASSERT_EQ(gz.status, 200);
  EXPECT_EQ(gz.header("content-encoding"), "gzip");
  EXPECT_EQ(gz.header("etag"), etag);
  EXPECT_EQ(gunzip(gz.body), plain.body);
  EXPECT_LT(gz.body.size(), plain.body.size());
  EXPECT_EQ(with({{"Accept-Encoding", "gzip;q=0"}}).header("content-encoding"), "");

  struct Case {
    std::string if_none_match;
    int status;
  };
  for (const auto& c : std::vector<Case>{{etag, 304},
                                         {"\"other\", " + etag, 304},
                                         {etag.substr(2), 304},  // the same tag without W/
                                         {"*", 304},
                                         {"\"other\"", 200}}) {
    const auto r = with({{"If-None-Match", c.if_none_match}, {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.status, c.status) << c.if_none_match;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.if_none_match;
    }
  }

  // A change makes the held tag stale: the next read gets the new list.
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "second"}}.dump(), token).status, 200);
  const auto changed = with({{"If-None-Match", etag}});
  ASSERT_EQ(changed.status, 200);
  EXPECT_NE(changed.header("etag"), etag);
  EXPECT_NE(changed.body.find("\"second\""), std::string::npos);
}

TEST_F(Api, PresenceRefusesBadFields) {
  const auto token = s().sign_in(unique_handle("dana"));
  EXPECT_EQ(s().post("/api/presence", "not json", token).status, 400);
  EXPECT_EQ(s().post("/api/presence", "[1,2]", token).status, 400);
  EXPECT_EQ(s().post("/api/presence", json{{"workingOn", 42}}.dump(), token).status, 400);
  EXPECT_EQ(s().post("/api/presence", json{{"clientMetadata", "flat"}}.dump(), token).status, 400);
  EXPECT_EQ(s().post("/api/presence", json{{"workingOn", std::string(300, 'x')}}.dump(), token).status, 400);
  EXPECT_EQ(s().post("/api/v2/presence", json{{"action", "dance"}}.dump(), token).status, 400);
}

TEST_F(Api, AgentSessionsArePublishedAndDeletedByTheirOwnerOnly) {
  const auto owner = unique_handle("erin");
  const auto other = unique_handle("fred");
  const auto t_owner = s().sign_in(owner);
  const auto t_other = s().sign_in(other);
  const std::string id = owner + "/agent-1";
  const json record = {{"handle", id},         {"parent", owner},    {"project", "api"},
                       {"model", "m"},         {"summary", "tests"}, {"turnCount", 12},
                       {"guestEnabled", true}, {"badge", "🤖"},    {"displayName", "agent"}};
  ASSERT_EQ(s().post("/api/sessions", record.dump(), t_owner).status, 200);
  json found;
  const json list2 = J(s().get("/api/v2/presence", t_owner).body);
  for (const auto& e : list2["sessions"]) {
    if (e["handle"] == id) found = e;
  }
  ASSERT_FALSE(found.is_null());
  EXPECT_EQ(found["parent"], owner);
  EXPECT_EQ(found["type"], "session");
  EXPECT_EQ(found["status"], "active");
  EXPECT_EQ(found["turnCount"], 12);
  EXPECT_EQ(found["guestEnabled"], true);
  EXPECT_EQ(found["badge"], "🤖");
  EXPECT_TRUE(found.contains("updatedAt"));

  // Sessions are keyed by owner: someone publishing the same id gets a session of their own and
  // can neither overwrite nor delete the owner's (nor squat the id so the owner's publish is lost).
  auto squat = record;
  squat.erase("parent");
  squat["summary"] = "hijacked";
  EXPECT_EQ(s().post("/api/sessions", squat.dump(), t_other).status, 200);
  EXPECT_EQ(s().post("/api/sessions", record.dump(), t_owner).status, 200);
  const json list3 = J(s().get("/api/v2/presence", t_owner).body);
  int owners_copies = 0;
  for (const auto& e : list3["sessions"]) {
    if (e["handle"] == id && e["parent"] == owner) {
      ++owners_copies;
      EXPECT_EQ(e["summary"], "tests");
    }
  }
  EXPECT_EQ(owners_copies, 1);
  EXPECT_EQ(s().del("/api/sessions?handle=" + id, t_other).status, 200);  // their own copy
  EXPECT_EQ(s().del("/api/sessions?handle=" + id, t_other).status, 404);
  EXPECT_EQ(s().post("/api/sessions", json{{"parent", owner}, {"handle", "x"}}.dump(), t_other).status, 403);
  EXPECT_EQ(s().post("/api/sessions", json{{"handle", "bad id!"}}.dump(), t_owner).status, 400);
  EXPECT_EQ(s().post("/api/sessions", json{{"handle", "ok"}, {"turnCount", "many"}}.dump(), t_owner).status,
            400);

  EXPECT_EQ(s().del("/api/sessions?handle=" + id, t_owner).status, 200);
  const json list4 = J(s().get("/api/v2/presence", t_owner).body);
  for (const auto& e : list4["sessions"]) {
    EXPECT_NE(e["handle"], id);
  }
}

TEST_F(Api, MessagesAreStoredAndListedOldestFirst) {
  const auto a = unique_handle("gina");
  const auto b = unique_handle("hugo");
  const auto ta = s().sign_in(a);
  const auto tb = s().sign_in(b);
  const auto sent = s().post("/api/messages", json{{"from", a}, {"to", b}, {"body", "first"}}.dump(), ta);
  ASSERT_EQ(sent.status, 201);
  const auto m = J(sent.body)["message"];
  EXPECT_EQ(m["from"], a);
  EXPECT_EQ(m["to"], b);
  EXPECT_EQ(m["body"], "first");
  EXPECT_EQ(m["read"], false);
  EXPECT_TRUE(m["id"].is_string());
  ASSERT_EQ(s().post("/api/messages", json{{"to", "@" + a}, {"body", "second"}}.dump(), tb).status, 201);
  ASSERT_EQ(s().post("/api/messages", json{{"from", a}, {"to", b}, {"body", "third"}}.dump(), ta).status,
            201);

  const auto thread = J(s().get("/api/messages?user=" + a + "&with=%40" + b, ta).body)["messages"];
  ASSERT_EQ(thread.size(), 3u);
  EXPECT_EQ(thread[0]["body"], "first");
  EXPECT_EQ(thread[1]["body"], "second");
  EXPECT_EQ(thread[2]["body"], "third");
  for (const auto& x : thread) {
    for (const auto* key : {"id", "from", "to", "body", "created_at", "read"})
      EXPECT_TRUE(x.contains(key)) << key;
  }

  const auto threads_b = J(s().get("/api/messages?user=" + b, tb).body)["threads"];
  ASSERT_EQ(threads_b.size(), 1u);
  EXPECT_EQ(threads_b[0]["with"], a);
  EXPECT_EQ(threads_b[0]["unread"], 2);
  EXPECT_EQ(threads_b[0]["last_message"]["body"], "third");
  EXPECT_EQ(threads_b[0]["last_message"]["from"], a);
  EXPECT_TRUE(threads_b[0]["last_message"]["created_at"].is_string());

  // Marking read, with the client's header and the handle written with "@".
  const auto read =
      http(s().port(), "POST", "/api/messages/read",
           {{"Authorization", "Bearer " + tb}, {"X-Quarn-Client", "kinlet"}}, json{{"threadWith", a}}.dump());
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(J(read.body)["marked"], 2);
  EXPECT_EQ(J(s().get("/api/messages?user=" + b, tb).body)["threads"][0]["unread"], 0);
  const auto after = J(s().get("/api/messages?user=" + b + "&with=" + a, tb).body)["messages"];
  EXPECT_EQ(after[0]["read"], true);
  EXPECT_EQ(after[1]["read"], false);  // b's own message to a is not read by a yet
}

TEST_F(Api, MessageRefusals) {
  const auto a = unique_handle("ivy");
  const auto ta = s().sign_in(a);
  struct Case {
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {json{{"to", "bob"}}.dump(), 400},
      {json{{"to", "bob"}, {"body", "   "}}.dump(), 400},
      {json{{"to", "bob"}, {"body", 5}}.dump(), 400},
      {json{{"body", "hi"}}.dump(), 400},
      {json{{"to", "not a handle"}, {"body", "hi"}}.dump(), 400},
      {json{{"to", "bob"}, {"body", std::string(4001, 'x')}}.dump(), 413},
      {"{", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(s().post("/api/messages", c.body, ta).status, c.status) << c.body;
  EXPECT_EQ(s().get("/api/messages?with=not%20a%20handle", ta).status, 400);
  EXPECT_EQ(s().post("/api/messages/read", json::object().dump(), ta).status, 400);
  EXPECT_EQ(s().post("/api/typing", json{{"to", 7}}.dump(), ta).status, 400);
}

TEST_F(Api, OversizedBodyIs413) {
  const auto token = s().sign_in(unique_handle("jack"));
  const auto r = s().post("/api/presence", json{{"workingOn", std::string(70 * 1024, 'x')}}.dump(), token);
  EXPECT_EQ(r.status, 413);
}

TEST_F(Api, SuggestionsNameSharedLanguagesProjectsAndTopics) {
  const auto me = unique_handle("kim");
  const auto peer = unique_handle("lee");
  const auto t_me = s().sign_in(me);
  const auto t_peer = s().sign_in(peer);
  ASSERT_EQ(s().post("/api/presence",
                     json{{"clientMetadata",
                           {{"tech_stack", {"TypeScript", "Go"}},
                            {"top_projects", {"quarn"}},
                            {"recent_topics", {"auth"}}}}}
                         .dump(),
                     t_me)
                .status,
            200);
  ASSERT_EQ(
      s().post(
             "/api/presence",
             json{
                 {"clientMetadata",
                  {{"tech_stack", {"typescript"}}, {"top_projects", {"quarn"}}, {"recent_topics", {"Auth"}}}}}
                 .dump(),
             t_peer)
          .status,
      200);
  const auto r = s().get("/api/suggestions?handle=" + me + "&limit=5", t_me);
  ASSERT_EQ(r.status, 200);
  const auto answer = J(r.body);
  EXPECT_EQ(answer["success"], true);
  ASSERT_GE(answer["suggestions"].size(), 1u);
  const auto first = answer["suggestions"][0];
  EXPECT_EQ(first["handle"], peer);
  EXPECT_EQ(first["online"], true);
  const auto reasons = first["reasons"];
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Also uses TypeScript"), reasons.end()) << reasons;
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Also works on quarn"), reasons.end()) << reasons;
  EXPECT_LE(answer["suggestions"].size(), 5u);
  for (const auto& sug : answer["suggestions"]) EXPECT_NE(sug["handle"], me);
  EXPECT_EQ(s().get("/api/suggestions?handle=" + me + "&limit=0", t_me).status, 400);
}

TEST_F(Api, InvitesAreListedCreatedAndShown) {
  const auto me = unique_handle("mo");
  const auto token = s().sign_in(me);
  EXPECT_EQ(J(s().get("/api/invites/my", token).body)["codes"].size(), 0u);
  const auto created = s().post("/api/invites", "", token);
  ASSERT_EQ(created.status, 201);
  const std::string url = J(created.body)["share_url"];
  EXPECT_NE(url.find("/invite/"), std::string::npos);
  const auto codes = J(s().get("/api/invites/my", token).body)["codes"];
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0]["status"], "available");
  EXPECT_EQ(codes[0]["share_url"], url);
  const auto page = s().get("/invite/" + codes[0]["code"].get<std::string>());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("@" + me), std::string::npos);
  EXPECT_EQ(s().get("/invite/" + me).status, 200);  // a handle works as well
  EXPECT_EQ(s().get("/invite/%3Cscript%3E").status, 404);
}

TEST_F(Api, UpdateCheckWithoutReleasesIsNoContent) {
  EXPECT_EQ(s().get("/api/kinlet-update?target=darwin-aarch64&current_version=0.5.9").status, 204);
  EXPECT_EQ(s().get("/api/kinlet-update?target=darwin-aarch64").status, 400);
}

TEST(ApiUpdates, NewestReleaseForTheTarget) {
  char pattern[] = "/tmp/quarn-releases-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::filesystem::path dir = pattern;
  auto write = [&](const std::string& name, const json& release) {
    std::ofstream(dir / name) << release.dump();
  };
  write("0.6.0.json",
        {{"version", "0.6.0"},
         {"notes", "six"},
         {"pub_date", "2026-01-01T00:00:00Z"},
         {"platforms", {{"darwin-aarch64", {{"url", "https://x/0.6.0.tar.gz"}, {"signature", "sig6"}}}}}});
  write("0.7.0.json",
        {{"version", "0.7.0"},
         {"notes", "seven"},
         {"pub_date", "2026-02-01T00:00:00Z"},
         {"platforms", {{"darwin-aarch64", {{"url", "https://x/0.7.0.tar.gz"}, {"signature", "sig7"}}}}}});
  write("0.8.0.json",
        {{"version", "0.8.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}});
  std::ofstream(dir / "broken.json") << "{";
  ServiceProcess s({"--releases", dir.string()});
  const auto r = s.get("/api/kinlet-update?target=darwin-aarch64&current_version=0.5.9");
  ASSERT_EQ(r.status, 200);
  const auto answer = J(r.body);
  EXPECT_EQ(answer["version"], "0.7.0");
  EXPECT_EQ(answer["notes"], "seven");
  EXPECT_EQ(answer["url"], "https://x/0.7.0.tar.gz");
  EXPECT_EQ(answer["signature"], "sig7");
  EXPECT_EQ(answer["pub_date"], "2026-02-01T00:00:00Z");
  EXPECT_EQ(s.get("/api/kinlet-update?target=darwin-aarch64&current_version=0.7.0").status, 204);
  EXPECT_EQ(s.get("/api/kinlet-update?target=darwin-aarch64&current_version=0.10.0").status, 204);
  EXPECT_EQ(s.get("/api/kinlet-update?target=windows&current_version=0.5.9").status, 204);
  EXPECT_EQ(s.get("/api/kinlet-update?target=darwin-aarch64&current_version=banana").status, 400);
  std::filesystem::remove_all(dir);
}

TEST(ApiLimits, RequestsAboveTheRateAre429) {
  ServiceProcess s({"--dev-login", "--rate-limit", "1", "--rate-burst", "5"});
  int refused = 0;
  for (int i = 0; i < 12; ++i) refused += s.get("/api/v2/presence").status == 429 ? 1 : 0;
  EXPECT_GT(refused, 0);
  EXPECT_EQ(s.get("/healthz").status, 200);  // health checks are never limited
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

int refusals(const ServiceProcess& s, const std::string& forwarded_for, int requests) {
  int refused = 0;
  for (int i = 0; i < requests; ++i) {
    refused +=
        http(s.port(), "GET", "/api/v2/presence", {{"X-Forwarded-For", forwarded_for}}).status == 429 ? 1 : 0;
  }
  return refused;
}

TEST(ApiLimits, BehindAProxyEachForwardedAddressHasItsOwnAllowance) {
  ServiceProcess proxied({"--behind-proxy", "--rate-limit", "0.01", "--rate-burst", "3"});
  EXPECT_EQ(refusals(proxied, "10.0.0.1", 3), 0);
  EXPECT_GT(refusals(proxied, "10.0.0.1", 3), 0);
  EXPECT_EQ(refusals(proxied, "203.0.113.9, 10.0.0.2", 3), 0);  // the balancer's own entry counts
  // Without the flag the header is not believed: one address, one allowance.
  ServiceProcess direct({"--rate-limit", "0.01", "--rate-burst", "3"});
  EXPECT_EQ(refusals(direct, "10.0.0.1", 3), 0);
  EXPECT_GT(refusals(direct, "10.0.0.2", 3), 0);
}

}  // namespace
}  // namespace quarn::test
