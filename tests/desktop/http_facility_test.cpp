// The page's HTTP fetch: which addresses are in scope, and that out-of-scope ones (including a
// redirect out of scope) never open a connection.
#include "shell/linux/http_facility.h"

#include <gtest/gtest.h>

#include "facility_call.h"
#include "loopback_http_server.h"

namespace kinlet::shell {
namespace {

using test_desktop::call_facility;
using test_desktop::CannedResponse;
using test_desktop::LoopbackHttpServer;
using test_desktop::RecordedRequest;

struct ScopeCase {
  const char* url;
  bool allowed;
};

class FetchScopeForHostedService : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(FetchScopeForHostedService, MatchesTheAllowedPatterns) {
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = "https://quarn.dev";
  EXPECT_EQ(FetchScope(settings).allows(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, FetchScopeForHostedService,
    ::testing::Values(
        ScopeCase{"https://quarn.dev/api/v2/presence", true},
        ScopeCase{"https://www.quarn.dev/api/x?y=1", true}, ScopeCase{"https://QUARN.dev/", true},
        ScopeCase{"https://quarn.dev", true}, ScopeCase{"https://quarn.dev:443/api", true},
        ScopeCase{"https://github.com/bob.png", true},
        ScopeCase{"https://avatars.githubusercontent.com/u/1?s=56", true},
        ScopeCase{"https://a.b.githubusercontent.com/x", true},
        // Everything else.
        ScopeCase{"http://quarn.dev/api", false}, ScopeCase{"https://quarn.dev:8443/api", false},
        ScopeCase{"https://api.quarn.dev/", false}, ScopeCase{"https://quarn.dev.evil.test/", false},
        ScopeCase{"https://evilquarn.dev/", false}, ScopeCase{"https://www.www.quarn.dev/", false},
        ScopeCase{"https://githubusercontent.com/x", false},
        ScopeCase{"https://evilgithubusercontent.com/", false},
        ScopeCase{"https://githubusercontent.com.evil.test/", false},
        ScopeCase{"https://api.github.com/", false}, ScopeCase{"http://github.com/", false},
        ScopeCase{"https://github.com:8443/", false}, ScopeCase{"https://github.com@evil.test/", false},
        ScopeCase{"https://user:pw@github.com/", false}, ScopeCase{"ftp://github.com/", false},
        ScopeCase{"file:///etc/passwd", false}, ScopeCase{"javascript:alert(1)", false}, ScopeCase{"", false},
        ScopeCase{"github.com/x", false}, ScopeCase{"http://127.0.0.1:8080/", false},
        ScopeCase{"http://localhost/", false}));

TEST(FetchScope, WwwOriginAlsoAllowsTheBareHost) {
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = "https://www.quarn.dev";
  const FetchScope scope(settings);
  EXPECT_TRUE(scope.allows("https://quarn.dev/x"));
  EXPECT_TRUE(scope.allows("https://www.quarn.dev/x"));
  EXPECT_FALSE(scope.allows("https://www.www.quarn.dev/x"));
}

TEST(FetchScope, LoopbackOriginIsAllowedOnlyExactly) {
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = "http://127.0.0.1:8123";
  const FetchScope scope(settings);
  EXPECT_TRUE(scope.allows("http://127.0.0.1:8123/api/v2/presence"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1:8124/api"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1/api"));
  EXPECT_FALSE(scope.allows("https://127.0.0.1:8123/api"));
  EXPECT_FALSE(scope.allows("http://localhost:8123/api"));
  EXPECT_TRUE(scope.allows("https://github.com/bob.png"));
}

// --- the facility against a loopback stand-in of the service ------------------------------------

class HttpFacilityTest : public ::testing::Test {
 protected:
  HttpFacilityTest()
      : server_([](const RecordedRequest& request) {
          if (request.target == "/away")
            return CannedResponse{302, {{"Location", "http://localhost:1/elsewhere"}}, ""};
          if (request.target == "/hop") return CannedResponse{302, {{"Location", "/api/echo"}}, ""};
          return CannedResponse{
              201, {{"X-Reply", "yes"}}, request.method + " " + request.target + " " + request.body};
        }) {
    settings_ = config::compiled_defaults();
    settings_.service_origin = server_.origin();
    facility_ = make_http_facility(settings_);
  }

  LoopbackHttpServer server_;
  config::Settings settings_;
  std::unique_ptr<Facility> facility_;
};

TEST_F(HttpFacilityTest, InScopeRequestReachesTheServiceWithMethodHeadersAndBody) {
  auto answer =
      call_facility(*facility_, "fetch",
                    {{"method", "post"},
                     {"url", server_.origin() + "/api/echo?q=1"},
                     {"headers", {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}},
                     {"body", R"({"a":1})"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["status"], 201);
  EXPECT_EQ(answer.value["headers"]["x-reply"], "yes");
  EXPECT_EQ(answer.value["body"], R"(POST /api/echo?q=1 {"a":1})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
}

TEST_F(HttpFacilityTest, RedirectWithinScopeIsFollowed) {
  auto answer = call_facility(*facility_, "fetch", {{"url", server_.origin() + "/hop"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["body"], "GET /api/echo ");
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(HttpFacilityTest, RedirectOutOfScopeIsRefusedWithoutFollowingIt) {
  auto answer = call_facility(*facility_, "fetch", {{"url", server_.origin() + "/away"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("outside the allowed scope"), std::string::npos);
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(HttpFacilityTest, OutOfScopeAddressesOfTheSameServerNeverConnect) {
  const std::string port = std::to_string(server_.port());
  for (const std::string& url : {"http://localhost:" + port + "/api", "https://127.0.0.1:" + port + "/api",
                                 "http://user@127.0.0.1:" + port + "/api", "ftp://127.0.0.1:" + port + "/"}) {
    auto answer = call_facility(*facility_, "fetch", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_TRUE(answer.value.is_string());
  }
  EXPECT_EQ(server_.connections(), 0);
}

TEST(HttpFacility, LoopbackIsRefusedWhenTheServiceIsHosted) {
  LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{}; });
  auto facility = make_http_facility(config::compiled_defaults());
  auto answer = call_facility(*facility, "fetch", {{"url", server.origin() + "/api"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpFacilityTest, MalformedRequestsAreRefusedBeforeAnyTraffic) {
  const std::string url = server_.origin() + "/api";
  for (const nlohmann::json& args :
       {nlohmann::json{{"url", 5}}, nlohmann::json{{"url", url}, {"method", "GET / HTTP/1.1\r\nX: y"}},
        nlohmann::json{{"url", url}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}},
        nlohmann::json{{"url", url}, {"headers", {{"Bad Name", "1"}}}},
        nlohmann::json{{"url", url}, {"timeoutMs", -1}}, nlohmann::json{{"url", url}, {"body", 3}}}) {
    auto answer = call_facility(*facility_, "fetch", args);
    EXPECT_FALSE(answer.ok) << args;
  }
  EXPECT_FALSE(call_facility(*facility_, "stream", {{"url", url}}).ok);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(HttpFacilityTest, BinaryBodyStillAnswersJson) {
  LoopbackHttpServer binary([](const RecordedRequest&) {
    return CannedResponse{200, {}, std::string("\xff\xfe\x00z", 4)};
  });
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = binary.origin();
  auto facility = make_http_facility(settings);
  auto answer = call_facility(*facility, "fetch", {{"url", binary.origin() + "/b"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["status"], 200);
}

}  // namespace
}  // namespace kinlet::shell
