// start_login, install_mcp and check_mcp_status through the dispatcher, as the window and the
// command-line program call them.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/auth_store.h"
#include "main/dispatcher.h"
#include "tests/login/loopback_client.h"
#include "tests/mcp_setup/fake_npx.h"
#include "tests/support/temp_home.h"

namespace kinlet::app {
namespace {

using namespace login_testing;
using test_support::FakeNpxPath;
using test_support::TempHome;

// An app handle that discards events and badge counts and names a data directory that does not
// exist, so commands that touch the app change nothing.
class NullApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void set_dock_badge(uint32_t) override {}
  std::filesystem::path data_dir() const override { return "/nonexistent"; }
};

// Starts each piece of background work on its own thread; the test waits for them at its end.
class ThreadBackground final : public BackgroundWork {
 public:
  void spawn(std::function<void()> work) override { threads_.emplace_back(std::move(work)); }
  // Tests call this before checking what background work stored or logged. Clearing the vector
  // keeps the destructor from joining the same threads again, which would throw std::system_error.
  void join_all() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~ThreadBackground() override { join_all(); }

 private:
  std::vector<std::thread> threads_;
};

class Commands : public ::testing::Test {
 protected:
  // Points the service at a local port; the sign-in address and the installed config both echo
  // this origin back.
  Commands() { settings_.service_origin = "http://127.0.0.1:9"; }

  // Each call builds a fresh dispatcher. The answer may come from another thread, so the promise
  // blocks until the callback runs; a second answer to the same promise would throw.
  Answer call(std::string_view name) {
    Dispatcher dispatcher(command_table(), CommandEnv{settings_, app_, background_});
    std::promise<Answer> answered;
    dispatcher.dispatch(name, Json::object(), [&](Answer a) { answered.set_value(std::move(a)); });
    return answered.get_future().get();
  }

  TempHome home_;
  FakeNpxPath npx_{true};
  config::Settings settings_ = config::compiled_defaults();
  NullApp app_;
  ThreadBackground background_;
};

TEST_F(Commands, StartLoginAnswersTheAddressAtOnceAndTheWaiterStoresTheSignIn) {
  Answer answer = call("start_login");
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string address = answer.value.get<std::string>();
  // The address is the service's sign-in path with a percent-encoded redirect back to
  // localhost:<port>/callback?state=<nonce>, followed by the app parameter.
  const std::string prefix = "http://127.0.0.1:9/api/auth/github?redirect=http%3A%2F%2Flocalhost%3A";
  const std::string middle = "%2Fcallback%3Fstate%3D";
  const std::string suffix = "&app=kinlet";
  ASSERT_EQ(address.substr(0, prefix.size()), prefix);
  ASSERT_TRUE(address.ends_with(suffix));
  // std::stoi reads the port's digits and stops at the '%' of the "%2F" that follows.
  const auto port = static_cast<uint16_t>(std::stoi(address.substr(prefix.size())));
  const size_t nonce_at = address.find(middle);
  ASSERT_NE(nonce_at, std::string::npos) << address;
  const std::string nonce =
      address.substr(nonce_at + middle.size(), address.size() - suffix.size() - nonce_at - middle.size());

  EXPECT_FALSE(auth::check_auth().authenticated) << "nothing stored before the browser comes back";
  ::testing::internal::CaptureStderr();
  // Without the attempt's state, the request gets the failure page and stores nothing.
  EXPECT_NE(send_and_read(port, get_request("/callback?token=planted&handle=mallory")).find("Login failed"),
            std::string::npos);
  EXPECT_NE(send_and_read(port, get_request("/callback?state=" + nonce + "&token=cmd-token&handle=cmd"))
                .find("Logged in as @cmd"),
            std::string::npos);
  // The stored sign-in and the installer's message come from the waiter's background thread, so it
  // must finish before stderr is read and the store is checked.
  background_.join_all();
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(auth::check_auth().token, "cmd-token");
  EXPECT_NE(diagnostics.find("[Auth] MCP auto-installed for @cmd\n"), std::string::npos) << diagnostics;
  // The installed config carries the settings' service origin as its API URL.
  EXPECT_NE(home_.read(".claude.json").find("\"QUARN_API_URL\": \"http://127.0.0.1:9\""), std::string::npos);
}

TEST_F(Commands, InstallMcpAnswersTheRecordInline) {
  ::testing::internal::CaptureStderr();
  // stderr is captured only to keep the installer's output out of the test log.
  Answer answer = call("install_mcp");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(), Json({{"success", true},
                                       {"message", "MCP server configured — restart Claude Code to activate"},
                                       {"config_path", (home_.path() / ".claude.json").string()}})
                                     .dump());
}

TEST_F(Commands, CheckMcpStatusAnswersTheRecord) {
  Answer before = call("check_mcp_status");
  EXPECT_EQ(before.value.dump(), Json({{"installed", false},
                                       {"npx_available", true},
                                       {"config_path", (home_.path() / ".claude.json").string()}})
                                     .dump());
  ::testing::internal::CaptureStderr();
  call("install_mcp");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(call("check_mcp_status").value["installed"], true);
}

TEST_F(Commands, CheckMcpStatusFallbackIsAllFalseWithNullPath) {
  // Only the check_mcp_status entry is checked. If the table had no such entry, the loop would
  // check nothing.
  for (const auto& command : command_table()) {
    if (command.name != "check_mcp_status") continue;
    ASSERT_TRUE(command.fallback);
    EXPECT_EQ(command.fallback().dump(), R"({"installed":false,"npx_available":false,"config_path":null})");
  }
}

}  // namespace
}  // namespace kinlet::app
