#include "main/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_home.h"

namespace kinlet::app {
namespace {

struct InvokeOutcome {
  int status;
  std::string out;
  std::string err;
};

InvokeOutcome invoke(std::vector<std::string> argv) {
  auto options = parse_cli(argv);
  EXPECT_TRUE(options.ok());
  std::ostringstream out, err;
  int status = run_invoke(*options, config::compiled_defaults(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, AnswersOnStandardOutputWithTheExitStatusOfTheOutcome) {
  kinlet::test_support::TempHome home;
  EXPECT_EQ(invoke({"--invoke", "check_auth_status"}).out,
            "{\"authenticated\":false,\"handle\":null,\"token\":null}\n");
  InvokeOutcome refused = invoke({"--invoke", "set_dock_badge", R"({"count":-1})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.front(), '"');
  EXPECT_EQ(invoke({"--invoke", "nope"}).status, 1);
  InvokeOutcome failure = invoke({"--invoke", "stop_transcription"});
  EXPECT_EQ(failure.status, 1);
  EXPECT_EQ(failure.out, "\"Transcription is not running\"\n");
  EXPECT_EQ(invoke({"--invoke", "set_dock_badge", R"({"count":3})"}).status, 0);
}

TEST(CommandLine, AnUnknownNameListsTheCommands) {
  kinlet::test_support::TempHome home;
  InvokeOutcome unknown = invoke({"--invoke", "check_auth"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("there is no command named check_auth. The commands are:\n"), std::string::npos)
      << unknown.err;
  for (const char* name : {"check_auth_status", "start_login", "install_mcp", "set_dock_badge"})
    EXPECT_NE(unknown.err.find(std::string("  ") + name + "\n"), std::string::npos) << name;
  EXPECT_EQ(invoke({"--invoke", "check_auth_status"}).err.find("The commands are"), std::string::npos);
}

TEST(CommandLine, BadJsonIsPlacedInPlainWords) {
  struct Case {
    std::string args;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"count":})", "at character 10, after `{\"count\":`: unexpected '}'"},
           {R"({"count":3)", "it ends too early, after `{\"count\":3`: unexpected end of input"},
           {"count=3", "at character 1: invalid literal"},
       }) {
    InvokeOutcome bad = invoke({"--invoke", "set_dock_badge", c.args});
    EXPECT_EQ(bad.status, 1) << c.args;
    EXPECT_EQ(bad.out, "") << c.args;
    EXPECT_NE(bad.err.find("the arguments are not valid JSON: " + c.says), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("json.exception"), std::string::npos) << bad.err;
  }
}

TEST(CommandLine, OptionErrors) {
  EXPECT_FALSE(parse_cli({"--invoke"}).ok());
  EXPECT_FALSE(parse_cli({"--bogus"}).ok());
  for (const char* seconds : {"0", "-3", "2.5", "abc", "", "999999"}) {
    EXPECT_FALSE(parse_cli({"--transcribe", seconds}).ok()) << seconds;
  }
  EXPECT_EQ(parse_cli({"--transcribe", "7"})->transcribe_seconds, 7);
  auto options = parse_cli({"--invoke", "logout", "--automation"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->invoke_args, "{}");
  EXPECT_TRUE(options->automation);
}

}  // namespace
}  // namespace kinlet::app
