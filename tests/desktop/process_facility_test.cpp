// Process control: a restart runs the given program with the same arguments in place of this
// process; one that cannot start leaves the process running and says why.
#include "shell/facilities/process_facility.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "facility_call.h"

namespace kinlet::shell {
namespace {

// Runs `body` in a child process and answers what it wrote to standard output and its exit status.
std::pair<std::string, int> in_child(const std::function<void()>& body) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    body();
    std::_Exit(99);  // restart returned: it failed
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ProcessFacility, RestartRunsTheProgramWithTheSameArguments) {
  auto [text, status] = in_child([] {
    auto process = make_process_facility("/bin/sh", {"quarn-kinlet", "-c", "echo \"$0 restarted\"; exit 7"});
    process->call("restart", "{}", [](bool, std::string) {});
  });
  EXPECT_EQ(text, "quarn-kinlet restarted\n");
  EXPECT_EQ(status, 7);
}

TEST(ProcessFacility, RestartThatCannotStartAnswersAnErrorAndKeepsRunning) {
  auto process = make_process_facility("/nonexistent/quarn-kinlet", {"quarn-kinlet"});
  auto answer = test_desktop::call_facility(*process, "restart", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("restart failed"), std::string::npos);
}

TEST(ProcessFacility, ExitEndsWithTheGivenCode) {
  for (int code : {0, 3}) {
    auto [text, status] = in_child([code] {
      auto process = make_process_facility("/bin/true", {"true"});
      process->call("exit", nlohmann::json{{"code", code}}.dump(), [](bool, std::string) {});
    });
    EXPECT_EQ(status, code);
  }
}

TEST(ProcessFacility, UnknownOperationsAndBadCodesAreRefused) {
  auto process = make_process_facility("/bin/true", {"true"});
  EXPECT_FALSE(test_desktop::call_facility(*process, "kill", nlohmann::json::object()).ok);
  EXPECT_FALSE(test_desktop::call_facility(*process, "exit", {{"code", "zero"}}).ok);
}

}  // namespace
}  // namespace kinlet::shell
