/*
 * Drives the command-line front end from start to finish. parse_cli turns argument lists into
 * options, and run_invoke runs one command against the compiled default settings, writing to two
 * string streams. answer_command_line handles a whole start, including bad options. The tests pin
 * which text lands on standard output and which on standard error, and the exit status that goes
 * with each. A command's own answer, success or refusal, is a JSON line on standard output. An
 * unknown command name or unparsable arguments go to standard error.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_home.h"

namespace kinlet::app {
namespace {

struct InvokeOutcome {
  int status;
  std::string out;
  std::string err;
};

// Every call is expected to parse; a failed parse is flagged by EXPECT_TRUE, and the status and
// both streams are returned so each test can check them separately.
InvokeOutcome invoke(std::vector<std::string> argv) {
  auto options = parse_cli(argv);
  EXPECT_TRUE(options.ok());
  std::ostringstream out, err;
  int status = run_invoke(*options, config::compiled_defaults(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, AnswersOnStandardOutputWithTheExitStatusOfTheOutcome) {
  // With TempHome in scope the sign-in is read from home.path()/.quarn/auth.json, which does not
  // exist yet here, so the answer is unauthenticated.
  kinlet::test_support::TempHome home;
  EXPECT_EQ(invoke({"--invoke", "check_auth_status"}).out,
            "{\"authenticated\":false,\"handle\":null,\"token\":null}\n");
  // A negative count is refused by the command itself, so its message is still a JSON string on
  // standard output, hence the leading quote, with status 1.
  InvokeOutcome refused = invoke({"--invoke", "set_dock_badge", R"({"count":-1})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.front(), '"');
  EXPECT_EQ(invoke({"--invoke", "nope"}).status, 1);
  // An outcome that fails at run time is printed the same way as a refusal: the JSON-quoted
  // message plus status 1.
  InvokeOutcome failure = invoke({"--invoke", "stop_transcription"});
  EXPECT_EQ(failure.status, 1);
  EXPECT_EQ(failure.out, "\"Transcription is not running\"\n");
  EXPECT_EQ(invoke({"--invoke", "set_dock_badge", R"({"count":3})"}).status, 0);
}

TEST(CommandLine, NeverPrintsTheBearerToken) {
  kinlet::test_support::TempHome home;
  std::filesystem::create_directories(home.path() / ".quarn");
  std::ofstream(home.path() / ".quarn/auth.json") << R"({"token":"secret-bearer","handle":"bob"})";
  // The dispatcher answers check_auth_status with the stored token unchanged (see dispatch_test),
  // so the token is replaced by (hidden) on the way to the streams; the last check searches both
  // streams for it.
  const InvokeOutcome answer = invoke({"--invoke", "check_auth_status"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.out, "{\"authenticated\":true,\"handle\":\"bob\",\"token\":\"(hidden)\"}\n");
  EXPECT_EQ((answer.out + answer.err).find("secret-bearer"), std::string::npos);
}

TEST(CommandLine, TheProgramWithoutAWindowSaysItsOwnNameAndRefusesTheWindowsOptions) {
  for (const char* option : {"--automation", "--screenshot", "--screenshot-when"}) {
    // Passing window=false gives the parser of the windowless program; each window-only option is
    // refused with a message naming the window program.
    auto refused = parse_cli({option, "x"}, /*window=*/false);
    ASSERT_FALSE(refused.ok()) << option;
    EXPECT_EQ(refused.error(), std::string(option) + " is an option of the window, quarn-kinlet");
  }
  // The help text must begin with the program name it is given and leave out every window-only
  // option and the window's no-option behaviour.
  const std::string help = usage_text("quarn-kinlet-cli", false);
  EXPECT_EQ(help.rfind("Usage: quarn-kinlet-cli ", 0), 0u) << help;
  for (const char* window_only : {"--screenshot", "--automation", "Without options, opens"})
    EXPECT_EQ(help.find(window_only), std::string::npos) << window_only;
  std::ostringstream out, err;
  // A bad option starts nothing: the result holds exit status 2, and the message, prefixed with
  // the program name, goes to standard error.
  const auto start = answer_command_line(
      {"--bogus"}, out, err,
      {.program = "quarn-kinlet-cli", .window = false, .launcher_badge = {}, .audio = nullptr});
  EXPECT_EQ(std::get<int>(start), 2);
  EXPECT_EQ(err.str().rfind("quarn-kinlet-cli: unknown option: --bogus", 0), 0u) << err.str();
}

TEST(CommandLine, AnUnknownNameListsTheCommands) {
  kinlet::test_support::TempHome home;
  // A near-miss name fails with status 1 and the full command list on standard error, each name on
  // its own line indented by two spaces.
  InvokeOutcome unknown = invoke({"--invoke", "check_auth"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("there is no command named check_auth. The commands are:\n"), std::string::npos)
      << unknown.err;
  for (const char* name : {"check_auth_status", "start_login", "install_mcp", "set_dock_badge"})
    EXPECT_NE(unknown.err.find(std::string("  ") + name + "\n"), std::string::npos) << name;
  // A known command prints no list.
  EXPECT_EQ(invoke({"--invoke", "check_auth_status"}).err.find("The commands are"), std::string::npos);
}

TEST(CommandLine, BadJsonIsPlacedInPlainWords) {
  struct Case {
    std::string args;
    std::string says;
  };
  // Positions count characters from 1: in {"count":} the closing brace is character 10, and the
  // text before it is quoted in backticks; input that stops early is reported as ending too early,
  // with no position.
  for (const Case& c : std::vector<Case>{
           {R"({"count":})", "at character 10, after `{\"count\":`: unexpected '}'"},
           {R"({"count":3)", "it ends too early, after `{\"count\":3`: unexpected end of input"},
           {"count=3", "at character 1: invalid literal"},
       }) {
    InvokeOutcome bad = invoke({"--invoke", "set_dock_badge", c.args});
    EXPECT_EQ(bad.status, 1) << c.args;
    EXPECT_EQ(bad.out, "") << c.args;
    EXPECT_NE(bad.err.find("the arguments are not valid JSON: " + c.says), std::string::npos) << bad.err;
    // The JSON library's own exception text must not reach the user.
    EXPECT_EQ(bad.err.find("json.exception"), std::string::npos) << bad.err;
  }
}

TEST(CommandLine, OptionErrors) {
  EXPECT_FALSE(parse_cli({"--invoke"}).ok());
  EXPECT_FALSE(parse_cli({"--bogus"}).ok());
  // --transcribe takes a whole number of seconds above zero; zero, negatives, fractions, text, an
  // empty value and 999999 are refused, while 7 is accepted.
  for (const char* seconds : {"0", "-3", "2.5", "abc", "", "999999"}) {
    EXPECT_FALSE(parse_cli({"--transcribe", seconds}).ok()) << seconds;
  }
  EXPECT_EQ(parse_cli({"--transcribe", "7"})->transcribe_seconds, 7);
  // Without a JSON argument, --invoke defaults its arguments to an empty object, and further
  // options may follow the command name.
  auto options = parse_cli({"--invoke", "logout", "--automation"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->invoke_args, "{}");
  EXPECT_TRUE(options->automation);
}

}  // namespace
}  // namespace kinlet::app
