// Sign-in and tokens: the development sign-in, GitHub's code flow against a local stand-in, the
// token exchange, and the authorization matrix over every route.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/service/service_harness.h"
#include "tests/support/loopback_http_server.h"

namespace quarn::test {
namespace {

using nlohmann::json;

json J(const std::string& text) {
  return json::parse(text);
}

std::string query_value(const std::string& url, const std::string& key) {
  const auto q = url.find('?');
  if (q == std::string::npos) return "";
  std::string rest = url.substr(q + 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    const std::string piece = rest.substr(start, end - start);
    if (piece.rfind(key + "=", 0) == 0) {
      std::string v = piece.substr(key.size() + 1), out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
          out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    start = end + 1;
  }
  return "";
}

TEST(DevSignIn, RedirectMustBeALoopbackCallback) {
  ServiceProcess s({"--dev-login"});
  struct Case {
    std::string redirect;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"http://localhost:5555/callback", true},
      {"http://127.0.0.1:5555/callback", true},
      {"http://evil.example/callback", false},
      {"https://localhost:5555/callback", false},
      {"http://localhost:5555/other", false},
      {"http://localhost/callback", false},
      {"http://localhost:99999/callback", false},
      {"http://localhost:5555@evil.example/callback", false},
      {"http://localhost:5555/callback/../x", false},
      {"http://localhost:5555/callback?next=http://evil.example", false},
      {"http://localhost:5555/callback?state=Zq3-x_9aPm4Lw8RtYv2Bn6Kc", true},
      {"http://localhost:5555/callback?state=short", false},
      {"http://localhost:5555/callback?state=Zq3x9aPm4Lw8RtYv2Bn6Kc&next=x", false},
      {"http://localhost:5555/callback?state=Zq3x9aPm4Lw8RtYv2Bn6Kc%2F..%2F", false},
      {"http://localhost.evil.example:5555/callback", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string encoded;
    for (unsigned char ch : c.redirect) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      encoded += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }
    const auto page = s.get("/api/auth/github?redirect=" + encoded + "&app=kinlet");
    EXPECT_EQ(page.status, c.accepted ? 200 : 400) << c.redirect;
    const auto posted =
        http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
             "handle=zed&redirect=" + encoded);
    EXPECT_EQ(posted.status, c.accepted ? 302 : 400) << c.redirect;
    if (!c.accepted) {
      EXPECT_EQ(posted.header("location"), "") << c.redirect;
    }
  }
}

TEST(DevSignIn, PageAsksForAHandleAndTheFormSignsIn) {
  ServiceProcess s({"--dev-login"});
  const auto page = s.get("/api/auth/github?redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback&app=kinlet");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/api/auth/dev\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"handle\""), std::string::npos);
  EXPECT_NE(page.body.find("value=\"http://localhost:4000/callback\""), std::string::npos);

  const auto r =
      http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
           "handle=ada-l&redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback");
  ASSERT_EQ(r.status, 302);
  const auto location = r.header("location");
  EXPECT_EQ(location.rfind("http://localhost:4000/callback?token=", 0), 0u) << location;
  EXPECT_EQ(query_value(location, "handle"), "ada-l");
  const auto token = query_value(location, "token");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(s.get("/api/v2/presence", token).status, 200);

  // JSON works too; bad handles are refused.
  const auto j = http(s.port(), "POST", "/api/auth/dev", {},
                      json{{"handle", "grace"}, {"redirect", "http://127.0.0.1:4000/callback"}}.dump());
  EXPECT_EQ(j.status, 302);
  for (const std::string& bad :
       std::vector<std::string>{"", "-lead", "has space", std::string(40, 'a'), "semi;colon"}) {
    const auto refused = http(s.port(), "POST", "/api/auth/dev", {},
                              json{{"handle", bad}, {"redirect", "http://127.0.0.1:4000/callback"}}.dump());
    EXPECT_EQ(refused.status, 400) << bad;
  }
}

// A person at the form gets the refusal as the same page, the reason shown and their input kept
// (escaped); the page's own check uses a pattern browsers accept.
TEST(DevSignIn, AFormRefusalIsThePageAgainWithTheReason) {
  ServiceProcess s({"--dev-login"});
  const auto r =
      http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
           "handle=%3Cb%3Ebad+handle!&redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(r.body.find("handle must be 1-39 letters, digits or dashes"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"&lt;b&gt;bad handle!\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<b>bad"), std::string::npos);
  EXPECT_NE(r.body.find("pattern=\"[A-Za-z0-9][A-Za-z0-9\\-]{0,38}\""), std::string::npos);

  const auto nowhere =
      http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
           "handle=ada&redirect=http%3A%2F%2Fevil.test%2Fcallback");
  EXPECT_EQ(nowhere.status, 400);
  EXPECT_NE(nowhere.body.find("redirect must be"), std::string::npos);
  EXPECT_EQ(nowhere.body.find("<form"), std::string::npos) << "no form that would send a token nowhere";
}

TEST(DevSignIn, KeepsTheAppsNonceInTheCallbackAddress) {
  ServiceProcess s({"--dev-login"});
  const auto r =
      http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
           "handle=ada-l&redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback%3Fstate%3DZq3x9aPm4Lw8RtYv2Bn6Kc");
  ASSERT_EQ(r.status, 302);
  const auto location = r.header("location");
  EXPECT_EQ(location.rfind("http://localhost:4000/callback?state=Zq3x9aPm4Lw8RtYv2Bn6Kc&token=", 0), 0u)
      << location;
  EXPECT_EQ(query_value(location, "handle"), "ada-l");
}

TEST(DevSignIn, OffWithoutTheFlag) {
  ServiceProcess s({});
  EXPECT_EQ(s.get("/api/auth/github?redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback").status, 503);
  EXPECT_EQ(http(s.port(), "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "handle=x&redirect=http%3A%2F%2Flocalhost%3A4000%2Fcallback")
                .status,
            404);
}

TEST(DevSignIn, RefusedOnANonLoopbackAddress) {
  const auto r = run_to_end({"--dev-login", "--listen", "0.0.0.0:0", "--data-dir", "/tmp"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("loopback"), std::string::npos) << r.out;
}

// Stand-in for GitHub's OAuth endpoints (GitHub itself cannot be reached from tests): answers
// the code exchange and the user lookup, and records what it was asked.
class FakeGitHub {
 public:
  FakeGitHub()
      : server_([this](const kinlet::test_support::RecordedRequest& request)
                    -> kinlet::test_support::CannedResponse {
          const std::vector<std::pair<std::string, std::string>> as_json = {
              {"Content-Type", "application/json"}};
          if (request.method == "POST" && request.target.starts_with("/login/oauth/access_token")) {
            return {200, as_json,
                    refuse_code ? R"({"error":"bad_verification_code"})"
                                : R"({"access_token":"gho_test","token_type":"bearer"})"};
          }
          if (request.method == "GET" && request.target.starts_with("/user")) {
            return {200, as_json, json{{"login", login}, {"name", "Octo Cat"}}.dump()};
          }
          return {404, as_json, ""};
        }) {}
  std::string base() const { return server_.origin(); }
  std::vector<kinlet::test_support::RecordedRequest> requests() { return server_.requests(); }
  std::string login = "octo-cat";
  std::atomic<bool> refuse_code = false;

 private:
  kinlet::test_support::LoopbackHttpServer server_;
};

TEST(GitHubSignIn, CodeFlowEndsAtTheCallbackWithTokenAndHandle) {
  FakeGitHub github;
  ::setenv("QUARN_GITHUB_CLIENT_SECRET", "csecret", 1);
  ServiceProcess s({"--github-client-id", "cid", "--github-authorize-url",
                    github.base() + "/login/oauth/authorize", "--github-token-url",
                    github.base() + "/login/oauth/access_token", "--github-user-url",
                    github.base() + "/user"});
  ::unsetenv("QUARN_GITHUB_CLIENT_SECRET");
  // Each attempt starts at the sign-in address and gets its own signed state.
  auto begin = [&] {
    const auto start = s.get("/api/auth/github?redirect=http%3A%2F%2Flocalhost%3A4100%2Fcallback&app=kinlet");
    EXPECT_EQ(start.status, 302) << start.body;
    const auto to_github = start.header("location");
    EXPECT_EQ(to_github.rfind(github.base() + "/login/oauth/authorize?", 0), 0u) << to_github;
    EXPECT_EQ(query_value(to_github, "client_id"), "cid");
    return query_value(to_github, "state");
  };
  auto encode = [](const std::string& v) {
    std::string out;
    for (unsigned char ch : v) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }
    return out;
  };
  const auto state = begin();
  ASSERT_FALSE(state.empty());

  // GitHub sends the browser back with a code.
  const auto back = s.get("/api/auth/github/callback?code=abc123&state=" + encode(state));
  ASSERT_EQ(back.status, 302) << back.body;
  const auto location = back.header("location");
  EXPECT_EQ(location.rfind("http://localhost:4100/callback?", 0), 0u) << location;
  EXPECT_EQ(query_value(location, "handle"), "octo-cat");
  const auto token = query_value(location, "token");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(s.get("/api/v2/presence", token).status, 200);
  const auto asked = github.requests();
  ASSERT_GE(asked.size(), 2u);
  const std::string exchange = asked[0].target + "\n" + asked[0].body;
  EXPECT_NE(exchange.find("code=abc123"), std::string::npos) << exchange;
  EXPECT_NE(exchange.find("client_secret=csecret"), std::string::npos) << exchange;
  const auto authorization = asked[1].headers.find("authorization");
  ASSERT_NE(authorization, asked[1].headers.end());
  EXPECT_NE(authorization->second.find("Bearer gho_test"), std::string::npos) << authorization->second;

  // The same return address a second time gets nothing.
  const auto replayed = s.get("/api/auth/github/callback?code=abc123&state=" + encode(state));
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(replayed.header("location"), "");

  // A denial goes back to the callback as an error, never with a token.
  const auto denied = s.get("/api/auth/github/callback?error=access_denied&state=" + encode(begin()));
  ASSERT_EQ(denied.status, 302);
  EXPECT_EQ(query_value(denied.header("location"), "error"), "access_denied");
  EXPECT_EQ(query_value(denied.header("location"), "token"), "");

  // A forged or altered state is refused outright.
  std::string forged = begin();
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(s.get("/api/auth/github/callback?code=abc&state=" + encode(forged)).status, 400);
  EXPECT_EQ(s.get("/api/auth/github/callback?code=abc").status, 400);

  // GitHub refusing the code ends at the callback with an error.
  github.refuse_code = true;
  const auto refused = s.get("/api/auth/github/callback?code=stale&state=" + encode(begin()));
  ASSERT_EQ(refused.status, 302);
  EXPECT_EQ(query_value(refused.header("location"), "error"), "bad_verification_code");

  // The client secret and GitHub's token never reach the log.
  EXPECT_EQ(s.log().find("csecret"), std::string::npos);
  EXPECT_EQ(s.log().find("gho_test"), std::string::npos);
}

TEST(Tokens, ExchangeNeedsProofOfTheSameHandle) {
  ServiceProcess s({"--dev-login"});
  const auto alice = unique_handle("alice");
  const auto bob = unique_handle("bob");
  const auto ta = s.sign_in(alice);
  const auto tb = s.sign_in(bob);
  // A bare handle gets nothing.
  EXPECT_EQ(s.post("/api/auth/kinlet-token", json{{"handle", alice}}.dump()).status, 401);
  EXPECT_EQ(s.post("/api/auth/kinlet-token", json{{"handle", alice}}.dump(), std::string(64, 'a')).status,
            401);
  // Someone else's token gets nothing either.
  EXPECT_EQ(s.post("/api/auth/kinlet-token", json{{"handle", alice}}.dump(), tb).status, 403);
  // The owner gets a fresh, working token, and the old one keeps working.
  const auto r = s.post("/api/auth/kinlet-token", json{{"handle", alice}}.dump(), ta);
  ASSERT_EQ(r.status, 200);
  const auto fresh = J(r.body);
  EXPECT_EQ(fresh["handle"], alice);
  EXPECT_NE(fresh["token"], ta);
  EXPECT_EQ(s.get("/api/v2/presence", fresh["token"]).status, 200);
  EXPECT_EQ(s.get("/api/v2/presence", ta).status, 200);
  // Signing out revokes the token used and every token exchanged from it, but not other sign-ins.
  EXPECT_EQ(s.post("/api/auth/logout", "", ta).status, 200);
  EXPECT_EQ(s.get("/api/v2/presence", ta).status, 401);
  EXPECT_EQ(s.post("/api/auth/kinlet-token", json{{"handle", alice}}.dump(), ta).status, 401);
  EXPECT_EQ(s.get("/api/v2/presence", fresh["token"]).status, 401);
  EXPECT_EQ(s.get("/api/v2/presence", tb).status, 200);
}

TEST(Tokens, ExpiredTokenIsRefusedButCanBeExchangedWithinTheWindow) {
  ServiceProcess s({"--dev-login", "--token-ttl", "1", "--refresh-window", "3600"});
  ServiceProcess strict({"--dev-login", "--token-ttl", "1", "--refresh-window", "0"});
  const auto handle = unique_handle("old");
  const auto token = s.sign_in(handle);
  const auto strict_token = strict.sign_in(handle);
  ASSERT_TRUE(
      eventually([&] { return s.get("/api/invites/my", token).status == 401; }, std::chrono::seconds(10)));
  const auto r = s.post("/api/auth/kinlet-token", json{{"handle", handle}}.dump(), token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(s.get("/api/invites/my", J(r.body)["token"]).status, 200);
  ASSERT_TRUE(eventually([&] { return strict.get("/api/invites/my", strict_token).status == 401; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(strict.post("/api/auth/kinlet-token", json{{"handle", handle}}.dump(), strict_token).status, 401);
}

// An exchanged token keeps working for its short grace and then ends, however it is used meanwhile:
// a use during the grace must not slide its expiry the way a live token's use does.
TEST(Tokens, ARetiredTokenEndsWithItsGrace) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ServiceProcess s({"--dev-login", "--token-ttl", "6"});
  const auto handle = unique_handle("retiring");
  const auto old_token = s.sign_in(handle);
  const auto issued = Clock::now();  // the token ends at most 6 s after this
  ASSERT_EQ(s.post("/api/auth/kinlet-token", json{{"handle", handle}}.dump(), old_token).status, 200);
  // Past half its lifetime, where a live token's use moves its expiry on.
  ASSERT_TRUE(eventually([&] { return Clock::now() >= issued + 3500ms; }));
  ASSERT_EQ(s.get("/api/invites/my", old_token).status, 200) << "still within its grace";
  ASSERT_TRUE(eventually([&] { return s.get("/api/invites/my", old_token).status == 401; }, 15s));
  EXPECT_LT(Clock::now(), issued + 8s) << "it ended when due, not a lifetime after its last use";
}

// Every route × (no token, expired token, another user's token naming the victim / a body naming
// someone else).
TEST(Authorization, Matrix) {
  ServiceProcess s({"--dev-login", "--rate-limit", "0"});
  ServiceProcess short_lived(
      {"--dev-login", "--rate-limit", "0", "--token-ttl", "1", "--refresh-window", "0"});
  const auto victim = unique_handle("victim");
  const auto intruder = unique_handle("intruder");
  const auto t_victim = s.sign_in(victim);
  const auto t_intruder = s.sign_in(intruder);
  const auto expired = short_lived.sign_in(intruder);
  ASSERT_TRUE(eventually([&] { return short_lived.get("/api/invites/my", expired).status == 401; }));
  ASSERT_EQ(s.post("/api/messages", json{{"to", intruder}, {"body", "secret"}}.dump(), t_victim).status, 201);

  struct Route {
    std::string method, target, body;
    int naming_status;  // with the intruder's token and the victim named in the request
  };
  const std::vector<Route> routes = {
      {"GET", "/api/v2/presence", "", 200},
      {"POST", "/api/v2/presence", json{{"action", "offline"}, {"username", victim}}.dump(), 403},
      {"POST", "/api/presence", json{{"username", victim}, {"workingOn", "x"}}.dump(), 403},
      {"POST", "/api/sessions", json{{"handle", "s1"}, {"parent", victim}}.dump(), 403},
      {"DELETE", "/api/sessions?handle=s1", "", 404},
      {"GET", "/api/messages?user=" + victim, "", 403},
      {"GET", "/api/messages?user=" + victim + "&with=" + intruder, "", 403},
      {"POST", "/api/messages", json{{"from", victim}, {"to", intruder}, {"body", "forged"}}.dump(), 403},
      {"POST", "/api/messages/read", json{{"handle", victim}, {"threadWith", intruder}}.dump(), 403},
      {"POST", "/api/typing", json{{"from", victim}, {"to", intruder}}.dump(), 403},
      {"GET", "/api/suggestions?handle=" + victim + "&limit=5", "", 403},
      {"GET", "/api/invites/my", "", 200},
      {"POST", "/api/invites", json{{"handle", victim}}.dump(), 403},
      {"POST", "/api/auth/kinlet-token", json{{"handle", victim}}.dump(), 403},
      {"POST", "/api/auth/logout", "", 200},
  };
  for (const auto& r : routes) {
    const std::string what = r.method + " " + r.target;
    EXPECT_EQ(http(s.port(), r.method, r.target, {}, r.body).status, 401) << what << " without a token";
    EXPECT_EQ(
        http(short_lived.port(), r.method, r.target, {{"Authorization", "Bearer " + expired}}, r.body).status,
        401)
        << what << " with an expired token";
    EXPECT_EQ(http(s.port(), r.method, r.target, {{"Authorization", "Bearer garbage"}}, r.body).status, 401)
        << what << " with a malformed token";
    if (r.target != "/api/auth/logout") {
      EXPECT_EQ(
          http(s.port(), r.method, r.target, {{"Authorization", "Bearer " + t_intruder}}, r.body).status,
          r.naming_status)
          << what << " with another user's token";
    }
  }
  // The stream: token in the query.
  EXPECT_EQ(s.get("/api/v2/messages/stream").status, 401);
  EXPECT_EQ(short_lived.get("/api/v2/messages/stream?token=" + expired).status, 401);
  // The victim's data is untouched: still listed, the message still unforged.
  const auto thread =
      J(s.get("/api/messages?user=" + victim + "&with=" + intruder, t_victim).body)["messages"];
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_EQ(thread[0]["body"], "secret");
}

}  // namespace
}  // namespace quarn::test
