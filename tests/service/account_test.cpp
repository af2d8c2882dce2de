// The caller's own account over real HTTP: who may see them in the presence list, as everyone else
// reads it (the whole list, what changed since a version, suggestions, the shared live session).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A presence answer's entry for `handle` (in active or away), or null.
json entry_of(const json& presence, const std::string& handle) {
  for (const char* key : {"active", "away"}) {
    for (const auto& e : presence[key])
      if (e["handle"] == handle) return e;
  }
  return nullptr;
}

bool names(const json& list, const std::string& value) {
  for (const auto& item : list)
    if (item == value) return true;
  return false;
}

bool lists_session(const json& presence, const std::string& id) {
  for (const auto& s : presence["sessions"])
    if (s["handle"] == id) return true;
  return false;
}

class Account : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() { start(kUnlimitedDevService); }

  static Reply put_privacy(const User& u, const json& body) {
    return http(s().port(), "PUT", "/api/account/privacy", {{"Authorization", "Bearer " + u.token}},
                body.dump());
  }
  static json privacy_of(const User& u) { return J(s().get("/api/account/privacy", u.token).body); }
  static json presence(const User& viewer, const std::string& since = "") {
    return J(s().get("/api/v2/presence" + (since.empty() ? "" : "?since=" + since), viewer.token).body);
  }
  static json suggestions(const User& viewer) {
    return J(s().get("/api/suggestions?limit=20", viewer.token).body)["suggestions"];
  }
  static void publish(const User& u, const std::string& working_on) {
    const json body = {{"workingOn", working_on},
                       {"project", "quarn"},
                       {"clientMetadata", {{"model", "opus"}, {"tech_stack", {"Rust"}}}}};
    ASSERT_EQ(s().post("/api/presence", body.dump(), u.token).status, 200);
  }
  static void publish_session(const User& u, const std::string& id) {
    const json body = {{"handle", id}, {"project", "quarn"}, {"summary", "fixing the board"}};
    ASSERT_EQ(s().post("/api/sessions", body.dump(), u.token).status, 200);
  }
  static void pair(const User& a, const User& b) {
    for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      const json body = {{"partner", to->handle}, {"action", "start"}};
      ASSERT_EQ(s().post("/api/pair", body.dump(), from->token).status, 200);
    }
  }
  static void share(const User& u) {
    const json body = {{"turns", json::array({{{"role", "user"}, {"content", "hello"}}})},
                       {"project", "api"}};
    ASSERT_EQ(s().post("/api/session/live", body.dump(), u.token).status, 200);
  }
};

TEST_F(Account, PrivacyIsTheCallersOwnAndChecked) {
  const User ann = user("ann");
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", false}, {"pausedUntil", nullptr}}));

  struct Refusal {
    const char* what;
    json body;
  };
  const std::vector<Refusal> refusals = {
      {"invisible as text", {{"invisible", "yes"}}},
      {"invisible as a number", {{"invisible", 1}}},
      {"pausedUntil as text", {{"pausedUntil", "soon"}}},
      {"pausedUntil as true", {{"pausedUntil", true}}},
      {"pausedUntil as an object", {{"pausedUntil", json::object()}}},
  };
  for (const auto& r : refusals) {
    const auto reply = put_privacy(ann, r.body);
    EXPECT_EQ(reply.status, 400) << r.what;
    EXPECT_TRUE(J(reply.body)["error"].is_string()) << r.what;
  }
  EXPECT_EQ(
      http(s().port(), "PUT", "/api/account/privacy", {{"Authorization", "Bearer " + ann.token}}, "[true]")
          .status,
      400);
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", false}, {"pausedUntil", nullptr}})) << "nothing changed";

  // Each field alone leaves the other as it was; a pause in the past is none, one too far ahead is cut.
  const auto soon = now_ms() + 3'600'000;
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", soon}}).body),
            (json{{"invisible", false}, {"pausedUntil", soon}}));
  EXPECT_EQ(J(put_privacy(ann, {{"invisible", true}}).body),
            (json{{"invisible", true}, {"pausedUntil", soon}}));
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", true}, {"pausedUntil", soon}}));
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", now_ms() - 1000}}).body),
            (json{{"invisible", true}, {"pausedUntil", nullptr}}));
  const auto far = now_ms() + 90LL * 24 * 3'600'000;
  const json capped = J(put_privacy(ann, {{"invisible", false}, {"pausedUntil", far}}).body);
  const std::int64_t thirty_days = 30LL * 24 * 3'600'000;
  EXPECT_LE(capped["pausedUntil"].get<std::int64_t>(), now_ms() + thirty_days);
  EXPECT_GT(capped["pausedUntil"].get<std::int64_t>(), now_ms() + thirty_days - 60'000);
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", nullptr}}).body),
            (json{{"invisible", false}, {"pausedUntil", nullptr}}));
}

// What another user reads of someone invisible or pausing: the change in what changed since a
// version held before, the whole list, suggestions and the shared session; and the same back once
// it is lifted. The subject's own client keeps publishing meanwhile, as their agent would.
TEST_F(Account, InvisibleAndPausedAsOthersSeeThem) {
  struct Case {
    const char* what;
    json setting;
    // Their entry as others see it (null: not listed).
    std::function<bool(const json& entry)> shown;
    bool suggested;
  };
  const auto stripped = [](const json& e) {
    return e.is_object() && e["paused"] == true && e["workingOn"] == "" && e["project"].is_null() &&
           e["model"].is_null() && e["clientMetadata"].is_null() && e["mood"].is_null() &&
           e["sources"] == json::array();
  };
  const std::vector<Case> cases = {
      {"invisible", {{"invisible", true}}, [](const json& e) { return e.is_null(); }, false},
      {"paused", {{"pausedUntil", now_ms() + 3'600'000}}, stripped, true},
      {"invisible and paused",
       {{"invisible", true}, {"pausedUntil", now_ms() + 3'600'000}},
       [](const json& e) { return e.is_null(); },
       false},
  };
  for (const auto& c : cases) {
    const User viewer = user("viewer"), subject = user("subject");
    const std::string session = "s-" + subject.handle;
    publish(viewer, "reading");
    publish(subject, "the presence board");
    publish_session(subject, session);
    pair(viewer, subject);
    share(subject);
    const auto full_entry = [&](const json& e) {
      return e.is_object() && e["workingOn"] == "the presence board" && e["project"] == "quarn" &&
             !e.contains("paused");
    };
    ASSERT_TRUE(eventually([&] { return full_entry(entry_of(presence(viewer), subject.handle)); }));
    const std::string held = presence(viewer)["version"];

    ASSERT_EQ(put_privacy(subject, c.setting).status, 200) << c.what;
    publish(subject, "the presence board");  // their agent, still publishing
    publish_session(subject, session);
    json changes;
    EXPECT_TRUE(eventually([&] {
      changes = presence(viewer, held);
      return changes["full"] == false && names(changes["sessionsLeft"], session) &&
             (c.shown(nullptr) ? names(changes["left"], subject.handle)
                               : c.shown(entry_of(changes, subject.handle)));
    })) << c.what
        << ": " << changes.dump();
    const json full = presence(viewer);
    EXPECT_TRUE(c.shown(entry_of(full, subject.handle))) << c.what << ": " << full.dump();
    EXPECT_FALSE(lists_session(full, session)) << c.what;
    json suggested_entry;
    for (const auto& sug : suggestions(viewer))
      if (sug["handle"] == subject.handle) suggested_entry = sug;
    EXPECT_EQ(suggested_entry.is_object(), c.suggested) << c.what;
    if (c.suggested) {
      // Suggested for being online, never for what they work on.
      EXPECT_EQ(suggested_entry["reasons"], json{"Building right now"}) << c.what;
    }
    EXPECT_EQ(J(s().get("/api/session/live?handle=" + subject.handle, viewer.token).body),
              (json{{"sharing", false}}))
        << c.what;

    // They themselves still read the list and their messages.
    EXPECT_EQ(s().get("/api/v2/presence", subject.token).status, 200);
    ASSERT_EQ(
        s().post("/api/messages", json{{"to", subject.handle}, {"body", "still there?"}}.dump(), viewer.token)
            .status,
        201);
    EXPECT_EQ(J(s().get("/api/messages?with=" + viewer.handle, subject.token).body)["messages"].size(), 1u);

    // Lifted: back in full in what changed, with their session, without a new publish.
    const std::string hidden_at = presence(viewer)["version"];
    ASSERT_EQ(put_privacy(subject, {{"invisible", false}, {"pausedUntil", nullptr}}).status, 200);
    EXPECT_TRUE(eventually([&] {
      changes = presence(viewer, hidden_at);
      return full_entry(entry_of(changes, subject.handle)) && lists_session(changes, session);
    })) << c.what
        << ": " << changes.dump();
    EXPECT_EQ(J(s().get("/api/session/live?handle=" + subject.handle, viewer.token).body)["sharing"], true);
  }
}

// A pause ends by itself: the whole entry returns in what changed, with no publish and no request
// of the paused user.
TEST_F(Account, APauseEndsByItself) {
  const User viewer = user("viewer"), subject = user("subject");
  publish(subject, "the presence board");
  ASSERT_EQ(put_privacy(subject, {{"pausedUntil", now_ms() + 1500}}).status, 200);
  std::string held;
  ASSERT_TRUE(eventually([&] {
    const json list = presence(viewer);
    held = list["version"];
    return entry_of(list, subject.handle)["paused"] == true;
  }));
  json changes;
  EXPECT_TRUE(eventually([&] {
    changes = presence(viewer, held);
    const json e = entry_of(changes, subject.handle);
    return e.is_object() && !e.contains("paused") && e["project"] == "quarn";
  })) << changes.dump();
  EXPECT_EQ(privacy_of(subject)["pausedUntil"], nullptr);
}

TEST_F(Account, EveryRouteNeedsTheCallersToken) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/account/privacy"},
      {"PUT", "/api/account/privacy"},
  };
  for (const auto& [method, path] : routes) {
    for (const std::string& token : {std::string(), std::string(64, 'a')}) {
      HeaderList headers;
      if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
      EXPECT_EQ(http(s().port(), method, path, headers, "{}").status, 401) << method << " " << path;
    }
  }
}

}  // namespace
}  // namespace quarn::test
