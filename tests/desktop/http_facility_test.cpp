// The page's HTTP fetch: which addresses are in scope, and that out-of-scope ones (including a
// redirect out of scope) never open a connection.
#include "shell/facilities/http_facility.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <mutex>

#include "common/unique_fd.h"
#include "facility_call.h"
#include "tests/support/loopback_http_server.h"

namespace kinlet::shell {
namespace {

using test_desktop::call_facility;
using test_support::CannedResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// One URL and whether a scope built for the hosted service origin should allow it.
struct ScopeCase {
  const char* url;
  bool allowed;
};

class FetchScopeForHostedService : public ::testing::TestWithParam<ScopeCase> {};

// Settings start from the compiled defaults with only the service origin replaced, so every case
// runs against the same scope.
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

TEST(FetchScope, WwwVariantOnlyForHostNames) {
  // "www." in front of an address is a DNS name that anyone's resolver may answer.
  for (const std::string origin : {"http://127.0.0.1:8123", "http://[::1]:8123", "https://10.1.2.3"}) {
    config::Settings settings = config::compiled_defaults();
    settings.service_origin = origin;
    const FetchScope scope(settings);
    const auto host_start = origin.find("://") + 3;
    std::string www = origin;
    www.insert(host_start, "www.");
    EXPECT_TRUE(scope.allows(origin + "/api")) << origin;
    EXPECT_FALSE(scope.allows(www + "/api")) << www;
  }
  config::Settings named = config::compiled_defaults();
  named.service_origin = "http://localhost:8123";
  // A named host such as localhost still gets its www variant; only literal addresses lose it.
  EXPECT_TRUE(FetchScope(named).allows("http://www.localhost:8123/api"));
}

// For a loopback origin, scheme, host spelling and port must all match exactly, so "localhost"
// does not count as 127.0.0.1. The GitHub hosts stay allowed.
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
  // The server answers /away with a redirect to a localhost address, which is out of scope because
  // the origin is spelled 127.0.0.1. It answers /hop with a relative redirect that stays in scope,
  // and anything else with a 201 that echoes method, target and body.
  HttpFacilityTest()
      : server_([](const RecordedRequest& request) {
          if (request.target == "/away")
            return CannedResponse{302, {{"Location", "http://localhost:1/elsewhere"}}, ""};
          if (request.target == "/hop") return CannedResponse{302, {{"Location", "/api/echo"}}, ""};
          return CannedResponse{
              201, {{"X-Reply", "yes"}}, request.method + " " + request.target + " " + request.body};
        }) {
    // The facility is built only after the origin points at the loopback server, so its scope
    // allows exactly that server.
    settings_ = config::compiled_defaults();
    settings_.service_origin = server_.origin();
    facility_ = make_http_facility(settings_);
  }

  LoopbackHttpServer server_;
  config::Settings settings_;
  std::unique_ptr<Facility> facility_;
};

// The method is sent as "post" and reaches the server as POST. Response header names come back
// lower-cased, as the "x-reply" key shows.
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
  // Exactly one recorded request means nothing was retried or sent beforehand.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
}

TEST_F(HttpFacilityTest, RedirectWithinScopeIsFollowed) {
  auto answer = call_facility(*facility_, "fetch", {{"url", server_.origin() + "/hop"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["body"], "GET /api/echo ");
  // Two connections: one for /hop and one for the followed /api/echo.
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(HttpFacilityTest, RedirectOutOfScopeIsRefusedWithoutFollowingIt) {
  auto answer = call_facility(*facility_, "fetch", {{"url", server_.origin() + "/away"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("outside the allowed scope"), std::string::npos);
  // A single connection shows the redirect target was checked against the scope before any
  // connection to it was tried.
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(HttpFacilityTest, OutOfScopeAddressesOfTheSameServerNeverConnect) {
  const std::string port = std::to_string(server_.port());
  // Each URL names the same port on the same machine but differs in host spelling, scheme or added
  // user info, so each is outside the scope.
  for (const std::string& url : {"http://localhost:" + port + "/api", "https://127.0.0.1:" + port + "/api",
                                 "http://user@127.0.0.1:" + port + "/api", "ftp://127.0.0.1:" + port + "/"}) {
    auto answer = call_facility(*facility_, "fetch", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_TRUE(answer.value.is_string());
  }
  // Zero connections proves every refusal happened before connecting rather than after.
  EXPECT_EQ(server_.connections(), 0);
}

// Under the compiled defaults the service origin is not this loopback server, so fetching from it
// is refused without a connection.
TEST(HttpFacility, LoopbackIsRefusedWhenTheServiceIsHosted) {
  LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{}; });
  auto facility = make_http_facility(config::compiled_defaults());
  auto answer = call_facility(*facility, "fetch", {{"url", server.origin() + "/api"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpFacilityTest, MalformedRequestsAreRefusedBeforeAnyTraffic) {
  const std::string url = server_.origin() + "/api";
  // The refused inputs are a non-string url, a method carrying CRLF and a request line, a header
  // value carrying CRLF, a header name with a space, a negative timeout and a non-string body.
  for (const nlohmann::json& args :
       {nlohmann::json{{"url", 5}}, nlohmann::json{{"url", url}, {"method", "GET / HTTP/1.1\r\nX: y"}},
        nlohmann::json{{"url", url}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}},
        nlohmann::json{{"url", url}, {"headers", {{"Bad Name", "1"}}}},
        nlohmann::json{{"url", url}, {"timeoutMs", -1}}, nlohmann::json{{"url", url}, {"body", 3}}}) {
    auto answer = call_facility(*facility_, "fetch", args);
    EXPECT_FALSE(answer.ok) << args;
  }
  // An operation the facility does not offer is refused like a bad argument.
  EXPECT_FALSE(call_facility(*facility_, "stream", {{"url", url}}).ok);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(HttpFacilityTest, ForbiddenHeadersAreRefusedBeforeAnyTraffic) {
  const std::string url = server_.origin() + "/api";
  // Lower-case "host" is in the list, so names must be matched without regard to case.
  for (const char* name : {"Host",
                           "host",
                           "Content-Length",
                           "Connection",
                           "Transfer-Encoding",
                           "TE",
                           "Trailer",
                           "Upgrade",
                           "Keep-Alive",
                           "Expect",
                           "Cookie",
                           "Origin",
                           "Referer",
                           "Via",
                           "Date",
                           "Accept-Encoding",
                           "Proxy-Authorization",
                           "proxy-anything",
                           "Sec-Fetch-Site",
                           "Access-Control-Request-Method"}) {
    auto answer = call_facility(*facility_, "fetch", {{"url", url}, {"headers", {{name, "x"}}}});
    EXPECT_FALSE(answer.ok) << name;
    // The refusal message names the header exactly as the page wrote it.
    EXPECT_EQ(answer.value, "http.fetch: header " + std::string(name) + " may not be set by the page");
  }
  EXPECT_EQ(server_.connections(), 0);
  // "Hostname" being allowed shows that a forbidden name like Host is not matched as a prefix.
  for (const char* allowed : {"Authorization", "Content-Type", "Accept", "X-Client-Version", "Hostname"}) {
    EXPECT_FALSE(is_forbidden_header(allowed)) << allowed;
  }
}

// A service answer that sends the page's request to another origin: what reaches the other server.
TEST(RedirectToAnotherOrigin, ArrivesWithoutCredentialsOrBody) {
  // One target server is shared across all statuses, so its latest request is read with back()
  // each round.
  LoopbackHttpServer other([](const RecordedRequest&) { return CannedResponse{200, {}, "elsewhere"}; });
  for (int status : {301, 302, 303, 307, 308}) {
    // A fresh service for each status redirects to localhost on the target's port, a different
    // origin from the service's 127.0.0.1.
    LoopbackHttpServer service([&](const RecordedRequest&) {
      return CannedResponse{
          status, {{"Location", "http://localhost:" + std::to_string(other.port()) + "/x"}}, ""};
    });
    HttpRequest request{.method = "POST",
                        .url = service.origin() + "/api",
                        .headers = {{"Authorization", "Bearer secret"},
                                    {"Content-Type", "application/json"},
                                    {"X-Client-Version", "0.5.9"}},
                        .body = R"({"secret":1})"};
    // The scope predicate allows everything, so only the redirect handling decides what the second
    // request carries.
    auto answer = fetch_following_redirects(request, [](std::string_view) { return true; });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "elsewhere");
    ASSERT_EQ(service.requests().size(), 1u);
    // The service itself still received the credentials; only the cross-origin hop must drop them.
    EXPECT_EQ(service.requests()[0].headers.at("authorization"), "Bearer secret");
    const auto arrived = other.requests().back();
    // For every status, 307 and 308 included, the cross-origin request must arrive as a GET with
    // no body, Authorization or Content-Type, while X-Client-Version is kept.
    EXPECT_EQ(arrived.method, "GET") << status;
    EXPECT_EQ(arrived.body, "") << status;
    EXPECT_EQ(arrived.headers.count("authorization"), 0u) << status;
    EXPECT_EQ(arrived.headers.count("content-type"), 0u) << status;
    EXPECT_EQ(arrived.headers.at("x-client-version"), "0.5.9") << status;
  }
}

// Within one origin a 307 keeps the method, body and Authorization header, so the echo reads "POST
// b".
TEST(RedirectWithinTheOrigin, KeepsCredentialsAndA307Body) {
  LoopbackHttpServer service([](const RecordedRequest& request) {
    if (request.target == "/old") return CannedResponse{307, {{"Location", "/new"}}, ""};
    return CannedResponse{200, {}, request.method + " " + request.body};
  });
  HttpRequest request{.method = "POST",
                      .url = service.origin() + "/old",
                      .headers = {{"Authorization", "Bearer t"}},
                      .body = "b"};
  auto answer = fetch_following_redirects(request, [](std::string_view) { return true; });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "POST b");
  EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer t");
}

TEST_F(HttpFacilityTest, BinaryBodyStillAnswersJson) {
  LoopbackHttpServer binary([](const RecordedRequest&) {
    // The explicit length 4 keeps the bytes after the embedded zero, where building from the
    // literal alone would stop.
    return CannedResponse{200, {}, std::string("\xff\xfe\x00z", 4)};
  });
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = binary.origin();
  // This separate facility's origin is the binary server, not the fixture's server.
  auto facility = make_http_facility(settings);
  auto answer = call_facility(*facility, "fetch", {{"url", binary.origin() + "/b"}});
  // Only the status is checked; the point is that the facility still answers with parseable JSON.
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["status"], 200);
}

}  // namespace
}  // namespace kinlet::shell

namespace kinlet::shell {
namespace {

// A list the page polls: asked again with the validator it came with, an unchanged list costs the
// server a 304 and the page still gets the whole answer; another sign-in never gets this one's list.
// The app closing while a request waits on a service that never answers: the request stops and
// says why, instead of holding the closing app (the facility's destruction) until its time limit.
TEST(HttpFacility, ClosingStopsARequestTheServiceNeverAnswers) {
  // A listening socket nobody accepts from: the connection completes and no answer ever comes.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A zeroed port asks the kernel for a free one, which getsockname then reports.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A listening socket completes connections in the kernel without accept, so the request connects
  // and then waits for an answer that never comes.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto settings = config::compiled_defaults();
  settings.service_origin = origin;
  auto facility = make_http_facility(settings);
  std::promise<test_desktop::FacilityAnswer> answered;
  auto answer = answered.get_future();
  // The 60-second request time limit is far longer than the test waits, so only closing can end
  // the request in time.
  facility->call("fetch", nlohmann::json{{"url", origin + "/api/v2/presence"}, {"timeoutMs", 60000}}.dump(),
                 [&answered](bool ok, std::string json) {
                   answered.set_value({ok, nlohmann::json::parse(json)});
                 });
  // The request is under way once its connection waits to be accepted.
  pollfd pending{listener.get(), POLLIN, 0};
  // The listener polls readable once a connection sits in its queue, which shows the request is
  // under way.
  ASSERT_EQ(::poll(&pending, 1, 30000), 1) << "the request never connected";

  // Destroying the facility must deliver the answer before it returns, so the future has to be
  // ready with no wait at all.
  facility.reset();  // what closing the app does
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the facility was gone before it answered";
  const auto result = answer.get();
  EXPECT_FALSE(result.ok);
  // This is the exact message the page receives when closing cuts a request short.
  EXPECT_EQ(result.value, "http.fetch: the app is closing");
}

// The server tags each list version with a weak ETag and answers 304 when the request's
// If-None-Match equals the current tag.
TEST(PolledList, IsRevalidatedAndHandedOverWhenUnchanged) {
  std::string version = "v1";
  // The handler runs on the server's thread, so the version it reads is guarded by this mutex.
  std::mutex version_mutex;
  LoopbackHttpServer service([&](const RecordedRequest& request) {
    std::lock_guard lock(version_mutex);
    const std::string tag = "W/\"" + version + "\"";
    auto held = request.headers.find("if-none-match");
    if (held != request.headers.end() && held->second == tag) return CannedResponse{304, {{"ETag", tag}}, ""};
    return CannedResponse{200, {{"ETag", tag}, {"X-Reply", "full"}}, "list " + version};
  });
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = service.origin();
  auto facility = make_http_facility(settings);
  // Each read sends a bearer token, with any extra headers from the page merged over it.
  auto read = [&](const std::string& token, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json headers = {{"Authorization", "Bearer " + token}};
    headers.update(extra);
    return call_facility(*facility, "fetch",
                         {{"url", service.origin() + "/api/v2/presence"}, {"headers", headers}});
  };
  // Looks only at the latest request the server received.
  auto sent_validator = [&] { return service.requests().back().headers.count("if-none-match") == 1; };

  auto first = read("a");
  ASSERT_TRUE(first.ok) << first.value;
  // The first read has nothing cached, so no validator is sent.
  EXPECT_FALSE(sent_validator());
  auto again = read("a");
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_TRUE(sent_validator());
  // The server answered 304, yet the page receives the cached 200 with its body and headers.
  EXPECT_EQ(again.value["status"], 200);
  EXPECT_EQ(again.value["body"], "list v1");
  EXPECT_EQ(again.value["headers"]["x-reply"], "full");

  // A different token must not be offered token a's cached list, so its request carries no
  // validator.
  auto other_user = read("b");
  EXPECT_FALSE(sent_validator()) << "another token's read must not reuse this one's list";
  EXPECT_EQ(other_user.value["body"], "list v1");

  {
    std::lock_guard lock(version_mutex);
    version = "v2";
  }
  // After the version changes, the old validator no longer matches and the server's fresh 200
  // reaches the page.
  auto changed = read("a");
  EXPECT_TRUE(sent_validator());
  EXPECT_EQ(changed.value["body"], "list v2");

  // A page that validates by itself gets the server's own answer.
  auto own = read("a", {{"If-None-Match", "W/\"v2\""}});
  // When the page sends its own If-None-Match, the 304 and its empty body are passed through
  // unchanged.
  EXPECT_EQ(own.value["status"], 304);
  EXPECT_EQ(own.value["body"], "");
}

}  // namespace
}  // namespace kinlet::shell
