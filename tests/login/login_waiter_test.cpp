// The waiter with the real store and installer, on temporary homes.
#include "auth/login_waiter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "auth/auth_store.h"
#include "mcp_setup/mcp_installer.h"
#include "tests/login/loopback_client.h"
#include "tests/mcp_setup/fake_npx.h"
#include "tests/support/temp_home.h"

namespace kinlet::auth {
namespace {

using namespace login_testing;
using test_support::FakeNpxPath;
using test_support::TempHome;
using ::testing::ElementsAre;

// Each test gets its own temporary home, so the stored sign-in and installed config start absent.
class Waiter : public ::testing::Test {
 protected:
  Waiter() {
    settings_ = config::compiled_defaults();
    settings_.service_origin = "https://kinlet.test";
  }

  LoginWaiterOptions options(std::chrono::milliseconds limit = 20s) {
    LoginWaiterOptions o;
    o.limit = limit;
    // Runs the real installer with the fixture's settings, so the installed config reflects the
    // origin set in the constructor.
    o.install_mcp = [this] { return mcp_setup::install_mcp(settings_); };
    // The waiter logs from its own thread while the test may read lines(), so appends are made
    // under the mutex.
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    return o;
  }

  static LoginFlow start(std::chrono::milliseconds overall = 30s) {
    auto flow =
        start_login("https://kinlet.test", LoginLimits{.overall = overall, .poll = 10ms, .read = 500ms});
    if (!flow) throw std::runtime_error(flow.error());
    return std::move(*flow);
  }

  // Runs the waiter on its own thread, as the command does, and lets the test act as the browser.
  // A "/callback?" in the request gets the attempt's nonce, as the service's redirect carries it.
  void run_with_browser(LoginFlow flow, std::string request, std::chrono::milliseconds limit = 20s) {
    const uint16_t port = flow.port;
    constexpr std::string_view kCallback = "/callback?";
    // "/callback?token=abc" becomes "/callback?state=N&token=abc". Requests without "/callback?"
    // are sent unchanged.
    if (const auto at = request.find(kCallback); at != std::string::npos) {
      request.insert(at + kCallback.size(), "state=" + flow.nonce + "&");
    }
    // The lambda is mutable so the captured flow can be moved into wait_for_sign_in, which takes
    // ownership of the attempt.
    std::thread waiter([this, flow = std::move(flow), limit]() mutable {
      wait_for_sign_in(std::move(flow), options(limit));
    });
    // An empty request means no browser comes back, so the attempt ends only by one of the time
    // limits.
    if (!request.empty()) page_ = send_and_read(port, request);
    waiter.join();
    // Set after the join, so tests check the port only once the waiter has ended.
    port_ = port;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers never read the vector while the waiter
    // appends.
    return lines_;
  }

  TempHome home_;
  config::Settings settings_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string page_;
  uint16_t port_ = 0;
};

TEST_F(Waiter, SignInIsStoredAndTheServerRegistered) {
  FakeNpxPath npx(true);
  run_with_browser(start(), get_request("/callback?token=abc&handle=bob"));

  EXPECT_EQ(page_, success_response("bob"));
  AuthStatus status = check_auth();
  EXPECT_TRUE(status.authenticated);
  EXPECT_EQ(status.token, "abc");
  EXPECT_EQ(status.handle, "bob");
  EXPECT_THAT(lines(), ElementsAre("[Auth] MCP auto-installed for @bob"));
  EXPECT_TRUE(mcp_setup::get_mcp_status().installed);
  // The store writes the service origin, token and handle with two-space indentation, in exactly
  // this order and text.
  EXPECT_EQ(home_.read(".quarn/config.json"),
            "{\n  \"apiUrl\": \"https://kinlet.test\",\n  \"authToken\": \"abc\",\n  \"handle\": \"bob\"\n}");
  EXPECT_TRUE(port_refuses(port_));
}

TEST_F(Waiter, InstallerFailureIsReportedButTheSignInStays) {
  FakeNpxPath no_npx(false);
  // The handle's %2D is decoded before storing, even though the installer fails.
  run_with_browser(start(), get_request("/callback?token=abc&handle=bo%2Db"));
  EXPECT_EQ(check_auth().handle, "bo-b");
  EXPECT_THAT(lines(),
              ElementsAre("[Auth] MCP auto-install skipped: Node.js not found — install from nodejs.org"));
}

TEST_F(Waiter, NonUtf8ValueIsStoredUndecoded) {
  FakeNpxPath npx(true);
  run_with_browser(start(), get_request("/callback?token=%FF%FE&handle=bob"));
  EXPECT_EQ(check_auth().token, "%FF%FE");
}

TEST_F(Waiter, ServiceErrorIsLoggedAndNothingStored) {
  FakeNpxPath npx(true);
  run_with_browser(start(), get_request("/callback?error=access_denied"));
  EXPECT_EQ(page_, failure_response());
  EXPECT_FALSE(check_auth().authenticated);
  EXPECT_THAT(lines(), ElementsAre("[Auth] Login error: OAuth error"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".claude.json"));
}

TEST_F(Waiter, ServerTimeLimitEndsTheAttempt) {
  // The server's 150ms limit is far below the waiter's 20s, so the server's Timeout is what ends
  // the attempt.
  run_with_browser(start(150ms), "");
  EXPECT_THAT(lines(), ElementsAre("[Auth] Login timed out"));
  EXPECT_TRUE(port_refuses(port_));
}

TEST_F(Waiter, WaiterTimeLimitEndsTheAttemptAndReleasesThePort) {
  // Here the waiter's 150ms limit fires long before the server's 30s.
  run_with_browser(start(30s), "", 150ms);
  EXPECT_THAT(lines(), ElementsAre("[Auth] Login timed out"));
  EXPECT_TRUE(port_refuses(port_)) << "the waiter owns the attempt; when it ends the listener goes";
}

TEST_F(Waiter, SenderGoneWithoutResultIsReported) {
  auto channel = make_auth_result_channel();
  LoginFlow flow{
      .auth_url = "", .port = 0, .nonce = "", .receiver = std::move(channel.receiver), .server = {}};
  { AuthResultSender gone = std::move(channel.sender); }
  wait_for_sign_in(std::move(flow), options());
  EXPECT_THAT(lines(), ElementsAre("[Auth] Login error: Callback handler disconnected"));
}

TEST_F(Waiter, FailedSaveIsReportedAndTheInstallerStillRuns) {
  FakeNpxPath npx(true);
  // A plain file where the store's directory belongs makes creating that directory fail.
  home_.write(".quarn", "a file where the directory should be");
  run_with_browser(start(), get_request("/callback?token=abc&handle=bob"));
  EXPECT_FALSE(check_auth().authenticated);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  // rfind with position 0 can only match at the start, so comparing to 0 is a starts-with check.
  EXPECT_EQ(logged[0].rfind("[Auth] Failed to save sign-in: Failed to create .quarn directory: ", 0), 0u)
      << logged[0];
  EXPECT_EQ(logged[1], "[Auth] MCP auto-installed for @bob");
}

TEST(AuthChannel, QueuedResultOutlivesTheSender) {
  auto channel = make_auth_result_channel();
  channel.sender.send(AuthResult::success({"t", "h"}));
  { AuthResultSender gone = std::move(channel.sender); }
  auto first = channel.receiver.receive_for(0ms);
  EXPECT_EQ(first.status, AuthResultReceiver::Status::Received);
  // The queued result is delivered first. Only once the channel is empty does the dropped sender
  // show as Disconnected.
  EXPECT_EQ(channel.receiver.receive_for(0ms).status, AuthResultReceiver::Status::Disconnected);
}

TEST(AuthChannel, SendAfterTheReceiverIsGoneIsDropped) {
  auto channel = make_auth_result_channel();
  { AuthResultReceiver gone = std::move(channel.receiver); }
  // send returns false when no receiver is left to take the result.
  EXPECT_FALSE(channel.sender.send(AuthResult::timeout()));
}

}  // namespace
}  // namespace kinlet::auth
