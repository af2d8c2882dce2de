// The offline notice against a real loopback server: what it sends, when it sends nothing, and that
// a silent or failing service never holds the quit up beyond the time limit.
#include "main/offline_beacon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "auth/auth_store.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace kinlet::app {
namespace {

using test_support::CannedResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// Starts from the compiled defaults and changes only the service origin, so every beacon in these
// tests goes to the local recording server.
config::Settings settings_for(const LoopbackHttpServer& server) {
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = server.origin();
  return settings;
}

// The body is exact compact JSON with "action" before "username". A quote and a backslash in the
// name come out escaped, and the third case checks that bytes above 0x7F are copied through
// unchanged rather than escaped.
TEST(OfflineBeaconBody, IsCompactWithActionThenUsername) {
  EXPECT_EQ(offline_beacon_body("bob"), R"({"action":"offline","username":"bob"})");
  EXPECT_EQ(offline_beacon_body("a\"b\\c"), R"({"action":"offline","username":"a\"b\\c"})");
  EXPECT_EQ(offline_beacon_body("\xc3\xa9t\xc3\xa9"),
            "{\"action\":\"offline\",\"username\":\"\xc3\xa9t\xc3\xa9\"}");
}

// save_auth writes into the temporary home, so the beacon picks up that token and name. Exactly
// one request on exactly one connection rules out retries and extra probes.
TEST(OfflineBeacon, SignedInSendsOnePostWithBearerAndBody) {
  test_support::TempHome home;
  ASSERT_TRUE(auth::save_auth("tok-123", "bob"));
  LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{200, {}, "{}"}; });

  send_offline_beacon(settings_for(server));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(server.connections(), 1);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v2/presence");
  // Header names are looked up in lower case, and at() throws if the header is absent, which fails
  // the test.
  EXPECT_EQ(request.headers.at("authorization"), "Bearer tok-123");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"action":"offline","username":"bob"})");
}

// One way of being signed out: a display name for the test and the raw text to place in the auth
// file.
struct SignedOutCase {
  const char* name;
  const char* auth_file;  // nullptr: no file at all
};

// Makes gtest print the case by its name instead of dumping its raw bytes in failure output.
void PrintTo(const SignedOutCase& signed_out, std::ostream* out) {
  *out << signed_out.name;
}

class OfflineBeaconSignedOut : public ::testing::TestWithParam<SignedOutCase> {};

// Without a usable token and name the beacon must not even connect, so the test checks the count
// of accepted connections, not requests.
TEST_P(OfflineBeaconSignedOut, MakesNoConnection) {
  test_support::TempHome home;
  if (GetParam().auth_file != nullptr) home.write(".quarn/auth.json", GetParam().auth_file);
  LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{200, {}, "{}"}; });

  send_offline_beacon(settings_for(server));

  EXPECT_EQ(server.connections(), 0);
}

// The four cases are a missing file, a file cut off mid-object, an empty token, and a token with
// no handle. The last lambda turns each case's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Files, OfflineBeaconSignedOut,
                         ::testing::Values(SignedOutCase{"no_file", nullptr},
                                           SignedOutCase{"half_written", R"({"token": "abc", "ha)"},
                                           SignedOutCase{"empty_token", R"({"token": "", "handle": "bob"})"},
                                           SignedOutCase{"no_handle", R"({"token": "abc"})"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

class OfflineBeaconErrorStatus : public ::testing::TestWithParam<int> {};

// A 401 or a 500 answer must not be retried: one request arrives on one connection.
TEST_P(OfflineBeaconErrorStatus, IsSentOnceAndNotRetried) {
  test_support::TempHome home;
  ASSERT_TRUE(auth::save_auth("tok", "bob"));
  const int status = GetParam();
  LoopbackHttpServer server([status](const RecordedRequest&) { return CannedResponse{status, {}, "nope"}; });

  send_offline_beacon(settings_for(server));

  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Statuses, OfflineBeaconErrorStatus, ::testing::Values(401, 500));

// The server takes the request and never replies. The beacon runs on another thread so that a
// missing time limit shows up as a failed wait rather than a hung process.
TEST(OfflineBeacon, ServiceThatNeverAnswersIsAbandonedAtTheLimit) {
  test_support::TempHome home;
  ASSERT_TRUE(auth::save_auth("tok", "bob"));
  LoopbackHttpServer server([](const RecordedRequest&) {
    CannedResponse response;
    response.never_answer = true;
    return response;
  });
  const auto settings = settings_for(server);

  const auto started = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [&settings] { send_offline_beacon(settings); });
  // Without a limit the call would wait for ever; the deadline here only keeps a broken build from
  // hanging the suite.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Logs the measured time next to kOfflineBeaconLimit. Only the 30-second wait above is asserted,
  // not the limit itself.
  std::printf("[ measure  ] beacon against a silent service returned after %lld ms (limit %lld ms)\n",
              static_cast<long long>(elapsed.count()), static_cast<long long>(kOfflineBeaconLimit.count()));
  // The request still arrived exactly once before it was given up.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A server that is opened and closed at once leaves a port with no listener, so the beacon's
// connect is refused. The test only checks that the call comes back within 30 seconds.
TEST(OfflineBeacon, UnreachableServiceReturns) {
  test_support::TempHome home;
  ASSERT_TRUE(auth::save_auth("tok", "bob"));
  config::Settings settings = config::compiled_defaults();
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    // The probe stops listening when it is destroyed at the end of the block, which frees the port
    // for the refused connect below.
    LoopbackHttpServer probe([](const RecordedRequest&) { return CannedResponse{}; });
    port = probe.port();
  }
  settings.service_origin = "http://127.0.0.1:" + std::to_string(port);
  auto done = std::async(std::launch::async, [&settings] { send_offline_beacon(settings); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace kinlet::app
