// A real browser following the sign-in: headless Chromium opens the sign-in address, a stand-in for
// the service's GitHub sign-in (which cannot run here) redirects it to the loopback callback, and the
// confirmation page and the stored sign-in appear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auth/auth_store.h"
#include "auth/login_callback.h"
#include "auth/login_waiter.h"
#include "mcp_setup/mcp_installer.h"
#include "tests/login/loopback_client.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace kinlet::auth {
namespace {

using namespace login_testing;
using test_support::TempHome;

// The browser is expected at this fixed path; the test is skipped when it is not executable there.
constexpr const char* kChromium = "/usr/bin/chromium";

// Turns each %XX into its byte by reading the two characters as hex and copies every other
// character, '+' included; it reads back the redirect parameter that sign_in_address
// percent-encodes.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Stand-in for the service's GitHub sign-in: answers /api/auth/github?redirect=<address>&app=kinlet
// with a redirect to <address>&token=...&handle=..., as the service does after GitHub approves.
class FakeServiceSignIn {
 public:
  FakeServiceSignIn()
      : server_([](const test_support::RecordedRequest& request) -> test_support::CannedResponse {
          const std::string_view marker = "/api/auth/github?redirect=";
          // Anything other than a GET to the sign-in path gets 404, so other fetches by the
          // browser are not counted as sign-ins.
          if (request.method != "GET" || !request.target.starts_with(marker)) return {404, {}, ""};
          // The redirect value runs to the first raw '&': the callback address's own '?', '=' and
          // '&' arrive encoded, so that '&' starts the app parameter.
          const size_t end = request.target.find('&', marker.size());
          const std::string target =
              percent_decode(std::string_view(request.target).substr(marker.size(), end - marker.size()));
          // The callback address carries the app's nonce; the sign-in's keys are added to it.
          const char joiner = target.find('?') == std::string::npos ? '?' : '&';
          // The callback address already carries ?state=..., so the keys are joined with '&' after
          // it. The handle is sent as browser%2Duser, so the callback's decoding must turn %2D
          // into '-' for the later handle check to pass.
          return {302, {{"Location", target + joiner + "token=browser-token&handle=browser%2Duser"}}, ""};
        }) {}
  std::string origin() const { return server_.origin(); }
  // Counts requests to the sign-in path; the test expects exactly one, so the browser neither
  // retried nor reloaded it.
  int redirects() {
    int count = 0;
    for (const auto& request : server_.requests())
      count += request.target.starts_with("/api/auth/github?") ? 1 : 0;
    return count;
  }

 private:
  // Serves on a loopback port; origin() gives the address that start_login and the settings are
  // pointed at.
  test_support::LoopbackHttpServer server_;
};

// Headless Chromium printing the final page's DOM; stopped with its whole process group.
class HeadlessChromium {
 public:
  HeadlessChromium(const std::string& url, const std::filesystem::path& profile,
                   const std::filesystem::path& log) {
    // The browser's standard output goes through a close-on-exec pipe; if the pipe cannot be made,
    // the object stays unstarted with pid_ at -1.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    out_ = ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 in the child leaves the new standard output open across exec, while the original write
    // end closes there because of O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // Standard error goes to the log file, which the failure message prints.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child leads a new process group (group 0 means its own pid), so the destructor can kill
    // every process the browser starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // The flags run the browser headless with no sandbox, GPU, QUIC, proxy, sync, first-run steps
    // or background network use, keep its data in the temporary profile, and have --dump-dom print
    // the loaded page.
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-proxy-server",
                                     "--user-data-dir=" + profile.string(),
                                     "--dump-dom",
                                     url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A minimal environment that points HOME at the profile directory rather than the user's home.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + profile.string(), "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // On spawn failure pid_ is set back to -1, so started() reports false and the destructor kills
    // nothing.
    if (::posix_spawn(&pid_, kChromium, &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    // After this cleanup the parent closes its write end, so that read sees end of file once the
    // browser exits; while the parent held it, the pipe could not report end of file.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
  }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;
  ~HeadlessChromium() {
    // Kills the whole group through the negative pid, then reaps the leader so no zombie is left.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The DOM Chromium prints once the page has loaded (it then exits), within `limit`.
  std::string dom(std::chrono::milliseconds limit) {
    // Reads until the browser closes the pipe or the deadline passes. poll wakes every 100 ms, so
    // the deadline is checked even when nothing arrives, and a read of zero or an error ends the
    // loop.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(BrowserSignIn, HeadlessChromiumFollowsTheRedirectToTheCallback) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  TempHome home;
  const auto profile = home.path() / "chromium-profile";
  std::filesystem::create_directories(profile);
  FakeServiceSignIn service;

  // start_login opens the loopback callback and returns the sign-in address on the local server.
  auto flow = start_login(service.origin(), LoginLimits{.overall = 90s, .poll = 100ms, .read = 2s});
  ASSERT_TRUE(flow) << flow.error();
  const std::string address = flow->auth_url;
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = service.origin();
  std::vector<std::string> lines;
  // The waiter runs on its own thread, owning the flow and appending log lines; lines is only read
  // after join, so the two threads never touch it at once.
  std::jthread waiter([flow = std::move(*flow), settings, &lines]() mutable {
    LoginWaiterOptions options;
    options.limit = 90s;
    // MCP installation uses the copied settings, whose origin is the local server.
    options.install_mcp = [&settings] { return mcp_setup::install_mcp(settings); };
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    wait_for_sign_in(std::move(flow), options);
  });

  // The browser opens the sign-in address, follows the 302 to the callback and prints the page the
  // callback serves.
  HeadlessChromium browser(address, profile, home.path() / "chromium.log");
  ASSERT_TRUE(browser.started());
  const std::string dom = browser.dom(90s);
  // Joining waits for wait_for_sign_in to store the sign-in and finish logging before anything is
  // checked.
  waiter.join();

  EXPECT_EQ(service.redirects(), 1);
  EXPECT_NE(dom.find("<h1>\xE2\x9C\x93</h1><p>Logged in as @browser-user. You can close this tab."),
            std::string::npos)
      << "page seen by the browser:\n"
      << dom << "\nbrowser log:\n"
      << home.read("chromium.log");
  // check_auth reads the sign-in stored under TempHome, showing that the callback's values were
  // saved with the handle's %2D decoded.
  AuthStatus status = check_auth();
  EXPECT_TRUE(status.authenticated);
  EXPECT_EQ(status.token, "browser-token");
  EXPECT_EQ(status.handle, "browser-user");
  ASSERT_FALSE(lines.empty());
  // The last log line reports the MCP step run after sign-in.
  EXPECT_EQ(lines.back().rfind("[Auth] MCP auto-", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace kinlet::auth
