// The callback server over real loopback connections: a raw socket client and curl.
#include "auth/callback_server.h"

#include <gtest/gtest.h>

#include <memory>

#include "auth/login_flow.h"
#include "tests/login/loopback_client.h"

namespace kinlet::auth {
namespace {

using namespace login_testing;

// The service origin every attempt in this file is started with; the address test checks that
// auth_url is built from it, the port and the nonce.
const std::string kOrigin = "https://kinlet.test";

// Short limits so an attempt that misbehaves ends the test quickly; the pause and read limit are
// small so the waits below stay short.
LoginLimits test_limits(std::chrono::milliseconds overall = 30s) {
  // Only the overall limit varies between tests. The timeout test passes 200ms so the limit fires
  // well inside the 10s that expect_result waits.
  return LoginLimits{.overall = overall, .poll = 10ms, .read = 500ms};
}

// A failed start_login carries its message in error(); throwing it ends the test at once rather
// than letting it go on without a listener.
LoginFlow start_with(const LoginLimits& limits) {
  auto flow = start_login(kOrigin, limits);
  if (!flow) throw std::runtime_error(flow.error());
  return std::move(*flow);
}

// Most tests only need to vary the overall limit; start_with is for tests that also need a long
// read limit.
LoginFlow start(std::chrono::milliseconds overall = 30s) {
  return start_with(test_limits(overall));
}

// Connections that never send, already taken off the listener's queue.
std::vector<std::unique_ptr<LoopbackClient>> open_idle(uint16_t port, size_t count) {
  // Each client connects but never writes, so the server holds it waiting for bytes.
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (size_t i = 0; i < count; ++i) idle.push_back(std::make_unique<LoopbackClient>(port));
  // Waiting for an empty accept queue means every connection has been accepted, not merely queued,
  // before the caller counts held connections. EXPECT is used because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  EXPECT_TRUE(wait_until([&] { return accept_queue_length(port) == 0; }));
  return idle;
}

// An empty read alone could also mean the client's own 10s read limit ran out; timed_out()
// separates a server-side close from a hang.
bool closed_unanswered(LoopbackClient& client) {
  return client.read_until_closed().empty() && !client.timed_out();
}

// Waits up to 10s. On any other status the EXPECT fails and a failure result is returned, so field
// checks in the caller also fail instead of reading an empty optional.
AuthResult expect_result(LoginFlow& flow) {
  auto outcome = flow.receiver.receive_for(10s);
  EXPECT_EQ(outcome.status, AuthResultReceiver::Status::Received);
  return outcome.result.value_or(AuthResult::failure("nothing received"));
}

// The callback the service sends the browser to: the attempt's nonce first, then the sign-in's keys.
std::string callback(const LoginFlow& flow, const std::string& keys) {
  // With nonce N and keys "token=abc&handle=x" the target is
  // "/callback?state=N&token=abc&handle=x".
  return "/callback?state=" + flow.nonce + "&" + keys;
}

bool nothing_delivered(LoginFlow& flow) {
  // A zero wait checks without blocking: TimedOut means the channel is still open and empty, so
  // neither a result nor a disconnect has happened.
  return flow.receiver.receive_for(0ms).status == AuthResultReceiver::Status::TimedOut;
}

TEST(CallbackServer, AddressNamesTheListenersPort) {
  LoginFlow flow = start();
  EXPECT_NE(flow.port, 0);
  EXPECT_EQ(flow.auth_url, sign_in_address(kOrigin, flow.port, flow.nonce));
  EXPECT_GE(accept_queue_length(flow.port), 0) << "listening on 127.0.0.1";
}

TEST(CallbackServer, SignInDeliversDataAndAnswersTheSuccessPage) {
  LoginFlow flow = start();
  const std::string response = send_and_read(flow.port, get_request(callback(flow, "token=abc&handle=bob")));
  EXPECT_EQ(response, success_response("bob"));
  AuthResult result = expect_result(flow);
  EXPECT_EQ(result.kind, AuthResult::Kind::Success);
  EXPECT_EQ(result.data, (AuthCallbackData{"abc", "bob"}));
  // The listener closes after the answer is written, so the test polls rather than checking once.
  EXPECT_TRUE(wait_until([&] { return port_refuses(flow.port); })) << "the listener closes after a sign-in";
}

// target holds one "{}" that is replaced by each attempt's nonce; expected is what the receiver
// should deliver.
struct DeliveredCase {
  const char* name;
  std::string target;
  AuthCallbackData expected;
};

TEST(CallbackServer, ValuesArriveDecoded) {
  // Percent escapes are decoded (%2D to '-', %3C/%3E to '<'/'>'), bytes that do not form valid
  // UTF-8 stay as their escaped text, and "/callbackfoo" is still taken as the callback path.
  const std::vector<DeliveredCase> cases = {
      {"escaped_dash", "/callback?state={}&token=t1&handle=bo%2Db", {"t1", "bo-b"}},
      {"not_utf8_undecoded", "/callback?state={}&token=t2&handle=%FF%FE", {"t2", "%FF%FE"}},
      {"prefix_only", "/callbackfoo?state={}&token=a&handle=b", {"a", "b"}},
      {"markup_in_handle", "/callback?state={}&token=t3&handle=%3Cb%3E", {"t3", "<b>"}},
  };
  for (const auto& c : cases) {
    // Each case needs a new attempt because the listener closes after a sign-in.
    LoginFlow flow = start();
    std::string target = c.target;
    // Every target has exactly one "{}". Without one, find returns npos and replace throws
    // std::out_of_range.
    target.replace(target.find("{}"), 2, flow.nonce);
    const std::string response = send_and_read(flow.port, get_request(target));
    EXPECT_EQ(response, success_response(c.expected.handle)) << c.name;
    EXPECT_EQ(expect_result(flow).data, c.expected) << c.name;
  }
}

TEST(CallbackServer, SuccessPageEscapesTheHandle) {
  LoginFlow flow = start();
  const std::string response =
      send_and_read(flow.port, get_request(callback(flow, "token=t&handle=%3Cscript%3E")));
  // The handle is decoded to "<script>" and then HTML-escaped in the page. The second check makes
  // sure the raw tag appears nowhere in the response, headers included.
  EXPECT_NE(response.find("Logged in as @&lt;script&gt;."), std::string::npos);
  EXPECT_EQ(response.find("<script>"), std::string::npos);
}

TEST(CallbackServer, ServiceErrorEndsTheAttemptWithTheFailurePage) {
  LoginFlow flow = start();
  EXPECT_EQ(send_and_read(flow.port, get_request(callback(flow, "error=access_denied"))), failure_response());
  AuthResult result = expect_result(flow);
  EXPECT_EQ(result.kind, AuthResult::Kind::Error);
  // The delivered error is a fixed message, not the service's "access_denied" value.
  EXPECT_EQ(result.error, "OAuth error");
}

TEST(CallbackServer, UnrecognisedRequestsAreRefusedAndTheAttemptGoesOn) {
  LoginFlow flow = start();
  // Refused in order: an unknown path, a callback without a token, a request line whose query
  // comes after the HTTP version (so the target has no query), and bytes with no line end.
  const std::vector<std::string> refused = {
      get_request("/favicon.ico"),
      get_request(callback(flow, "handle=bob")),
      "GET /callback HTTP/1.1?state=" + flow.nonce + "&token=a&handle=b\r\n\r\n",
      "garbage without a line end",
  };
  for (const auto& request : refused) {
    EXPECT_EQ(send_and_read(flow.port, request), failure_response()) << request;
    // Each refusal answers the failure page but delivers nothing, so the attempt stays open.
    EXPECT_TRUE(nothing_delivered(flow)) << request;
  }
  // send_text("") sends zero bytes and still reports success. The server closes the connection
  // without writing anything.
  EXPECT_EQ(send_and_read(flow.port, ""), "") << "connected and closed without a request";
  EXPECT_TRUE(nothing_delivered(flow));
  // The same listener still completes a sign-in after all the refusals, so none of them ended the
  // attempt.
  EXPECT_EQ(send_and_read(flow.port, get_request(callback(flow, "token=t&handle=h"))), success_response("h"));
  EXPECT_EQ(expect_result(flow).data, (AuthCallbackData{"t", "h"}));
}

TEST(CallbackServer, ClientThatConnectsBeforeSendingIsServed) {
  LoginFlow flow = start();
  LoopbackClient browser(flow.port);
  ASSERT_TRUE(browser.connected());
  // Wait until the server has taken the connection off the queue and is waiting for its bytes.
  ASSERT_TRUE(wait_until([&] { return accept_queue_length(flow.port) == 0; }));
  // Sending only after the accept shows the server waits for the request's bytes instead of
  // reading once when the connection arrives.
  ASSERT_TRUE(browser.send_text(get_request(callback(flow, "token=late&handle=bob"))));
  EXPECT_EQ(browser.read_until_closed(), success_response("bob"));
  EXPECT_EQ(expect_result(flow).data.token, "late");
}

TEST(CallbackServer, SilentClientDoesNotBlockOthersBeyondTheReadLimit) {
  LoginFlow flow = start();
  LoopbackClient silent(flow.port);
  ASSERT_TRUE(silent.connected());
  // The silent connection is accepted first, so the second request arrives while the server is
  // waiting on it. The 500ms read limit bounds how long the second client waits.
  ASSERT_TRUE(wait_until([&] { return accept_queue_length(flow.port) == 0; }));

  const std::string response = send_and_read(flow.port, get_request(callback(flow, "token=t&handle=second")));
  EXPECT_EQ(response, success_response("second"));
  EXPECT_EQ(expect_result(flow).data.handle, "second");
  // The silent client was closed without an answer.
  EXPECT_EQ(silent.read_until_closed(), "");
  // If timed_out were true, the empty read would only mean the client gave up after 10s. False
  // means the server closed the connection.
  EXPECT_FALSE(silent.timed_out());
}

// Idle local connections wait beside the browser's: with a read limit far beyond the test's waits,
// the callback is answered while they are all still open, and they are closed when the attempt ends.
TEST(CallbackServer, IdleConnectionsDoNotHoldUpTheCallback) {
  // A 120s read limit is far beyond every 10s wait here, so the idle connections cannot be dropped
  // by the read limit before the callback is answered.
  LoginFlow flow = start_with(LoginLimits{.overall = 120s, .poll = 10ms, .read = 120s});
  auto idle = open_idle(flow.port, 5);
  EXPECT_EQ(send_and_read(flow.port, get_request(callback(flow, "token=t&handle=prompt"))),
            success_response("prompt"));
  EXPECT_EQ(expect_result(flow).data.handle, "prompt");
  // Each idle client must see its connection closed with no bytes once the sign-in ends.
  for (auto& client : idle) EXPECT_TRUE(closed_unanswered(*client));
}

// Only so many connections are held: one more lets the longest-held go, unanswered, while the
// attempt goes on.
TEST(CallbackServer, HeldConnectionsAreBoundedOldestFirst) {
  LoginFlow flow = start_with(LoginLimits{.overall = 120s, .poll = 10ms, .read = 120s});
  // Fills the server's held connections exactly to kMaxHeldConnections.
  auto idle = open_idle(flow.port, kMaxHeldConnections);
  LoopbackClient newest(flow.port);
  ASSERT_TRUE(newest.connected());
  // The first connection opened is the one let go when the newest arrives.
  EXPECT_TRUE(closed_unanswered(*idle.front()));
  EXPECT_TRUE(nothing_delivered(flow));
  ASSERT_TRUE(newest.send_text(get_request(callback(flow, "token=t&handle=newest"))));
  EXPECT_EQ(newest.read_until_closed(), success_response("newest"));
  EXPECT_EQ(expect_result(flow).data.handle, "newest");
}

TEST(CallbackServer, TimeLimitSendsTimeoutAndReleasesThePort) {
  // No request is ever sent, so the 200ms overall limit ends the attempt with a Timeout result.
  LoginFlow flow = start(200ms);
  AuthResult result = expect_result(flow);
  EXPECT_EQ(result.kind, AuthResult::Kind::Timeout);
  EXPECT_TRUE(wait_until([&] { return port_refuses(flow.port); }));
}

TEST(CallbackServer, DroppingTheFlowStopsTheListener) {
  uint16_t port = 0;
  {
    LoginFlow flow = start();
    port = flow.port;
    ASSERT_FALSE(port_refuses(port));
  }
  // Checked once, with no polling, right after the flow is destroyed, so the listener must already
  // be closed when destruction returns.
  EXPECT_TRUE(port_refuses(port));
}

TEST(CallbackServer, TwoAttemptsAtOnceUseTwoPortsAndStayApart) {
  LoginFlow first = start();
  LoginFlow second = start();
  ASSERT_NE(first.port, second.port);
  // The first attempt's nonce is refused on the second attempt's port, and the second attempt
  // stays open for its own callback.
  EXPECT_EQ(send_and_read(second.port, get_request(callback(first, "token=t2&handle=two"))),
            failure_response())
      << "one attempt's nonce does not complete another";
  EXPECT_EQ(send_and_read(second.port, get_request(callback(second, "token=t2&handle=two"))),
            success_response("two"));
  // Finishing the second attempt delivers nothing to the first.
  EXPECT_TRUE(nothing_delivered(first));
  EXPECT_FALSE(port_refuses(first.port)) << "finishing one attempt leaves the other listening";
  EXPECT_EQ(send_and_read(first.port, get_request(callback(first, "token=t1&handle=one"))),
            success_response("one"));
  EXPECT_EQ(expect_result(first).data, (AuthCallbackData{"t1", "one"}));
  EXPECT_EQ(expect_result(second).data, (AuthCallbackData{"t2", "two"}));
}

TEST(CallbackServer, ClientThatLeavesBeforeTheAnswerDoesNotStopDelivery) {
  LoginFlow flow = start();
  {
    LoopbackClient impatient(flow.port);
    ASSERT_TRUE(impatient.send_text(get_request(callback(flow, "token=t&handle=gone"))));
  }  // closed before reading; writing the page must not kill the process with SIGPIPE
  EXPECT_EQ(expect_result(flow).data.handle, "gone");
}

TEST(CallbackServer, CurlCompletesTheSignIn) {
  LoginFlow flow = start();
  // "localhost" may resolve to IPv6 or IPv4 loopback first; both are served on the same port, as
  // the last test checks.
  const std::string url =
      "http://localhost:" + std::to_string(flow.port) + callback(flow, "token=curl-t&handle=curly");
  // The URL is single-quoted because its '&' separators would otherwise split the shell command.
  // -i puts the status line and headers in the output, and --noproxy '*' keeps any configured
  // proxy out of the loopback request.
  const std::string output = run_capture("curl -s -i --noproxy '*' --max-time 20 '" + url + "'");
  EXPECT_NE(output.find("HTTP/1.1 200 OK"), std::string::npos) << output;
  EXPECT_NE(output.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(output.find("Logged in as @curly. You can close this tab."), std::string::npos);
  EXPECT_EQ(expect_result(flow).data, (AuthCallbackData{"curl-t", "curly"}));
}

TEST(CallbackServer, CurlWithServiceErrorGetsTheFailurePage) {
  LoginFlow flow = start();
  const std::string url =
      "http://127.0.0.1:" + std::to_string(flow.port) + callback(flow, "error=access_denied");
  // Without -i only the page body is captured, which is enough to find the failure text.
  const std::string output = run_capture("curl -s --noproxy '*' --max-time 20 '" + url + "'");
  EXPECT_NE(output.find("Login failed. Please try again."), std::string::npos) << output;
  EXPECT_EQ(expect_result(flow).error, "OAuth error");
}

TEST(CallbackServer, PlantedSignInsStoreNothingAndTheRealOneStillSucceeds) {
  LoginFlow flow = start();
  const std::vector<std::string> planted = {
      get_request("/callback?token=stolen&handle=mallory"),
      get_request("/callback?state=guessed-nonce-0123456789&token=stolen&handle=mallory"),
      get_request("/callback?error=access_denied"),
      // "error=" outside the callback's own query (here a header) once ended the attempt.
      "GET /callback?handle=x HTTP/1.1\r\nReferer: http://evil.test/?error=1\r\n\r\n",
  };
  for (const auto& request : planted) {
    EXPECT_EQ(send_and_read(flow.port, request), failure_response()) << request;
    EXPECT_TRUE(nothing_delivered(flow)) << request;
  }
  EXPECT_EQ(send_and_read(flow.port, get_request(callback(flow, "token=real&handle=bob"))),
            success_response("bob"));
  EXPECT_EQ(expect_result(flow).data, (AuthCallbackData{"real", "bob"}));
}

TEST(CallbackServer, NoncesAreFreshAndTravelUnescaped) {
  LoginFlow first = start();
  LoginFlow second = start();
  EXPECT_NE(first.nonce, second.nonce);
  for (const auto& nonce : {first.nonce, second.nonce}) {
    // 32 bytes in unpadded URL-safe base64 take 43 characters (256 bits / 6 bits per character =
    // 42.7, rounded up). The alphabet checked below is that encoding's.
    EXPECT_EQ(nonce.size(), 43u) << "32 random bytes";
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << nonce;
  }
  // The redirect is percent-encoded inside auth_url ("?state=" appears as "%3Fstate%3D"), yet the
  // nonce appears verbatim because its alphabet needs no escaping.
  EXPECT_NE(first.auth_url.find("%3Fstate%3D" + first.nonce + "&app=kinlet"), std::string::npos)
      << first.auth_url;
}

// Another local process trying to take the IPv6 side of the callback port, where browsers send
// "localhost" first.
TEST(CallbackServer, BothLoopbackFamiliesAreHeldOnTheSamePort) {
  // has_ipv6_loopback binds [::1] on port 0. If that fails, there is no IPv6 side to check.
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  LoginFlow flow = start();
  // The probe sets IPV6_V6ONLY, so EADDRINUSE means the server itself holds [::1] on this port,
  // not just an IPv4 socket.
  EXPECT_EQ(bind_ipv6_loopback_error(flow.port), EADDRINUSE) << "[::1] on the callback port is ours";
  LoopbackClient browser(flow.port, LoopbackClient::Family::IPv6);
  ASSERT_TRUE(browser.connected());
  ASSERT_TRUE(browser.send_text(get_request(callback(flow, "token=v6&handle=bob"))));
  EXPECT_EQ(browser.read_until_closed(), success_response("bob"));
  EXPECT_EQ(expect_result(flow).data.token, "v6");
}

}  // namespace
}  // namespace kinlet::auth
