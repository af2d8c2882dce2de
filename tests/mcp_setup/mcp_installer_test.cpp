#include "mcp_setup/mcp_installer.h"

#include <gtest/gtest.h>

#include "mcp_setup/config_locator.h"
#include "tests/mcp_setup/mcp_test_support.h"

namespace kinlet::mcp_setup {
namespace {

using namespace testing;
using test_support::FakeNpxPath;
using test_support::ScopedEnv;
using test_support::TempHome;

const std::string kSuccessMessage = "MCP server configured — restart Claude Code to activate";
const std::string kAuth = "{\n  \"token\": \"tok-1\",\n  \"handle\": \"alice\"\n}";

class Installer : public ::testing::Test {
 protected:
  std::filesystem::path code_config() const { return home_.path() / ".claude.json"; }
  std::filesystem::path desktop_config() const { return desktop_config_path(home_.path()); }
  std::filesystem::path server_settings() const { return home_.path() / ".quarn" / "config.json"; }

  McpInstallResult install() {
    ::testing::internal::CaptureStderr();
    McpInstallResult result = install_mcp(test_settings());
    stderr_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  TempHome home_;
  std::string stderr_;
};

class InstallerWithNpx : public Installer {
 protected:
  FakeNpxPath npx_{true};
};

TEST_F(Installer, WithoutNpxNothingIsTouched) {
  FakeNpxPath no_npx(false);
  home_.write(".claude.json", "{\"theme\": \"dark\"}");
  home_.write(".quarn/auth.json", kAuth);

  McpInstallResult result = install();

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Node.js not found — install from nodejs.org");
  EXPECT_EQ(result.config_path, std::nullopt);
  EXPECT_EQ(read_bytes(code_config()), "{\"theme\": \"dark\"}");
  EXPECT_FALSE(std::filesystem::exists(server_settings()));
  EXPECT_EQ(stderr_, "");
}

TEST_F(InstallerWithNpx, WithoutAnyConfigCreatesClaudeJsonOwnerOnly) {
  McpInstallResult result = install();

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, kSuccessMessage);
  EXPECT_EQ(result.config_path, code_config().string());
  EXPECT_EQ(read_bytes(code_config()), kFreshConfig);
  EXPECT_EQ(mode_of(code_config()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".claude.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(desktop_config()));
  EXPECT_EQ(stderr_, "[MCP] Installed quarn MCP server to " + code_config().string() + "\n");
}

TEST_F(InstallerWithNpx, BothConfigsPresentOnlyClaudeJsonChanges) {
  home_.write(".claude.json", "{}");
  home_.write(".config/Claude/claude_desktop_config.json", "{\"mcpServers\": {}}");

  McpInstallResult result = install();

  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_bytes(code_config()), kFreshConfig);
  EXPECT_EQ(read_bytes(desktop_config()), "{\"mcpServers\": {}}");
}

TEST_F(InstallerWithNpx, OnlyDesktopConfigPresentItIsChangedInItsFolder) {
  home_.write(".config/Claude/claude_desktop_config.json", "{\"globalShortcut\": \"Alt+Space\"}");

  McpInstallResult result = install();

  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.config_path, desktop_config().string());
  EXPECT_EQ(read_bytes(desktop_config()),
            "{\"globalShortcut\": \"Alt+Space\", \"mcpServers\": "
            "{\"quarn\":{\"args\":[\"-y\",\"lantrel-mcp@latest\"],"
            "\"command\":\"npx\",\"env\":{\"QUARN_API_URL\":\"https://kinlet.test\"}}}}")
      << "a one-line file gets a one-line entry";
  EXPECT_FALSE(std::filesystem::exists(code_config()));
  EXPECT_FALSE(std::filesystem::exists(desktop_config().parent_path() / ".claude.json.tmp"));
}

TEST_F(InstallerWithNpx, OnlyOurEntryChangesEverythingElseStaysByteForByte) {
  // Keys out of order on purpose, odd indents, escapes, non-ASCII and nested objects inside arrays:
  // all of it is the user's and the agent's, and stays exactly as written.
  const std::string before = R"({
 "zeta": [1, 2.5, {"b": null, "a": [true, false]}],
 "numStartups": 42,
 "Upper": "x",
 "éclair": "crème brûlée ✓ 😀",
 "escaped": "tab\tquote\" slash\\ \u0001 \/",
 "mcpServers": {
   "zzz": {"command": "node", "args": ["server.js"]},
   "quarn": {"command": "old", "url": "http://elsewhere"},
   "alpha": {"env": {"Y": "2", "X": "1"}}
 },
 "projects": {"/home/me/p": {"allowedTools": [], "history": [{"display": "hi"}]}}
})";
  home_.write(".claude.json", before);

  McpInstallResult result = install();
  ASSERT_TRUE(result.success) << result.message;

  const std::string old_entry = R"({"command": "old", "url": "http://elsewhere"})";
  const std::string new_entry = R"({
     "args": [
       "-y",
       "lantrel-mcp@latest"
     ],
     "command": "npx",
     "env": {
       "QUARN_API_URL": "https://kinlet.test"
     }
   })";
  std::string expected = before;
  expected.replace(expected.find(old_entry), old_entry.size(), new_entry);
  EXPECT_EQ(read_bytes(code_config()), expected);
}

TEST_F(InstallerWithNpx, NewMembersGoInByteOrderIndentedLikeTheirNeighbours) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The entry as it comes out where the servers sit eight spaces deep.
  const std::string entry4 =
      "{\n          \"args\": [\n            \"-y\",\n            \"lantrel-mcp@latest\"\n          ],\n"
      "          \"command\": \"npx\",\n          \"env\": {\n            \"QUARN_API_URL\": "
      "\"https://kinlet.test\"\n          }\n        }";
  const std::vector<Case> cases = {
      {"between_servers", "{\n    \"mcpServers\": {\n        \"alpha\": {},\n        \"zzz\": {}\n    }\n}",
       "{\n    \"mcpServers\": {\n        \"alpha\": {},\n        \"quarn\": " + entry4 +
           ",\n        \"zzz\": {}\n    }\n}"},
      {"after_the_last_server", "{\n    \"mcpServers\": {\n        \"alpha\": {}\n    }\n}",
       "{\n    \"mcpServers\": {\n        \"alpha\": {},\n        \"quarn\": " + entry4 + "\n    }\n}"},
      {"crlf_lines", "{\r\n  \"a\": 1,\r\n  \"z\": 2\r\n}",
       "{\r\n  \"a\": 1,\r\n  " + kFreshConfig.substr(4, kFreshConfig.size() - 6) + ",\r\n  \"z\": 2\r\n}"},
      {"servers_null_in_a_pretty_file", "{\n  \"mcpServers\": null,\n  \"z\": 2\n}",
       kFreshConfig.substr(0, kFreshConfig.size() - 2) + ",\n  \"z\": 2\n}"},
      {"empty_servers", "{\n  \"mcpServers\": {}\n}", kFreshConfig},
  };
  for (const auto& c : cases) {
    home_.write(".claude.json", c.before);
    ASSERT_TRUE(install().success) << c.name;
    EXPECT_EQ(read_bytes(code_config()), c.after) << c.name;
  }
}

TEST_F(InstallerWithNpx, NumbersKeepTheirExactText) {
  // Each of these changed (or was refused) when the file went through a double.
  const std::vector<std::string> numbers = {"123456789012345678901234567890",
                                            "-9223372036854775809",
                                            "18446744073709551616",
                                            "1e-400",
                                            "1e400",
                                            "-1E+400",
                                            "1.10",
                                            "-0",
                                            "-0.0",
                                            "0.1e+2",
                                            "1E5",
                                            "3.141592653589793238462643383279",
                                            "5e-324"};
  for (const auto& number : numbers) {
    const std::string before = "{\n  \"n\": " + number + ",\n  \"list\": [" + number + "]\n}";
    home_.write(".claude.json", before);
    McpInstallResult result = install();
    ASSERT_TRUE(result.success) << number << ": " << result.message;
    const std::string fresh_member = kFreshConfig.substr(4, kFreshConfig.size() - 6);
    EXPECT_EQ(read_bytes(code_config()),
              "{\n  " + fresh_member + ",\n  \"n\": " + number + ",\n  \"list\": [" + number + "]\n}")
        << number;
  }
}

TEST_F(InstallerWithNpx, SymlinkedConfigIsUpdatedThroughTheLink) {
  // As dotfile managers leave it: ~/.claude.json -> dotfiles/claude.json (relative).
  home_.write("dotfiles/claude.json", "{}");
  const auto target = home_.path() / "dotfiles" / "claude.json";
  std::filesystem::permissions(target, std::filesystem::perms(0640));
  std::filesystem::create_symlink("dotfiles/claude.json", code_config());

  McpInstallResult result = install();
  ASSERT_TRUE(result.success) << result.message;

  EXPECT_TRUE(std::filesystem::is_symlink(code_config()));
  EXPECT_EQ(std::filesystem::read_symlink(code_config()), "dotfiles/claude.json");
  EXPECT_EQ(read_bytes(target), kFreshConfig);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".claude.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(target.parent_path() / ".claude.json.tmp"));
}

TEST_F(InstallerWithNpx, NullMcpServersBecomesAnObjectWithTheEntry) {
  home_.write(".claude.json", "{\"mcpServers\": null}");
  ASSERT_TRUE(install().success);
  EXPECT_EQ(read_bytes(code_config()),
            "{\"mcpServers\": {\"quarn\":{\"args\":[\"-y\",\"lantrel-mcp@latest\"],\"command\":\"npx\","
            "\"env\":{\"QUARN_API_URL\":\"https://kinlet.test\"}}}}");
}

TEST_F(InstallerWithNpx, RunningTwiceGivesTheSameFile) {
  ASSERT_TRUE(install().success);
  const std::string first = read_bytes(code_config());
  ASSERT_TRUE(install().success);
  EXPECT_EQ(read_bytes(code_config()), first);
}

TEST_F(InstallerWithNpx, PermissionBitsOfTheReplacedFileAreKept) {
  for (mode_t mode : {0600u, 0644u, 0640u, 0400u}) {
    home_.write(".claude.json", "{}");
    std::filesystem::permissions(code_config(), std::filesystem::perms(mode));
    ASSERT_TRUE(install().success) << std::oct << mode;
    EXPECT_EQ(mode_of(code_config()), mode) << std::oct << mode;
    EXPECT_EQ(read_bytes(code_config()), kFreshConfig);
  }
}

struct UnusableCase {
  const char* name;
  std::string content;
  std::string message_prefix;
};

TEST_F(InstallerWithNpx, UnusableConfigIsLeftUntouchedAndReported) {
  const std::vector<UnusableCase> cases = {
      {"not_json", "{\"mcpServers\": {", "Failed to parse config: "},
      {"empty_file", "", "Failed to parse config: "},
      {"trailing_garbage", "{} x", "Failed to parse config: "},
      {"not_utf8", "{\"name\": \"\xFF\"}", "Failed to parse config: "},
      {"array_top_level", "[]", "Config is not usable: the top level is not a JSON object"},
      {"string_top_level", "\"hello\"", "Config is not usable: the top level is not a JSON object"},
      {"servers_array", "{\"mcpServers\": []}", "Config is not usable: \"mcpServers\" is not a JSON object"},
      {"servers_text", "{\"mcpServers\": \"quarn\"}",
       "Config is not usable: \"mcpServers\" is not a JSON object"},
      {"servers_number", "{\"mcpServers\": 0}", "Config is not usable: \"mcpServers\" is not a JSON object"},
      {"duplicate_key", "{\"theme\": \"dark\",\n \"theme\": \"light\"}",
       "Failed to parse config: the key \"theme\" appears twice in one object at line 2, column 2"},
      {"duplicate_escaped_key", "{\"mcpServers\": {}, \"mcp\\u0053ervers\": {}}",
       "Failed to parse config: the key \"mcpServers\" appears twice"},
      {"duplicate_nested_key", "{\"projects\": [{\"a\": 1, \"a\": 2}]}",
       "Failed to parse config: the key \"a\" appears twice"},
      {"trailing_comma", "{\"a\": 1,}", "Failed to parse config: expected a member name at line 1, column 9"},
      {"comment", "{// note\n}", "Failed to parse config: "},
      {"leading_zero", "{\"a\": 01}", "Failed to parse config: "},
      {"bare_decimal_point", "{\"a\": 1.}", "Failed to parse config: "},
      {"control_character", "{\"a\": \"x\ty\"}", "Failed to parse config: control character"},
      {"bad_escape", "{\"a\": \"\\x\"}", "Failed to parse config: bad escape"},
      // A reader that stops at NUL would rewrite only the part before it.
      {"nul_byte", std::string("{\"a\": 1}\0{\"b\": 2}", 17),
       "Failed to parse config: unexpected text after"},
      {"too_deep", std::string(600, '[') + std::string(600, ']'),
       "Failed to parse config: nested more than 512"},
  };
  home_.write(".quarn/auth.json", kAuth);
  for (const auto& c : cases) {
    home_.write(".claude.json", c.content);
    McpInstallResult result = install();
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.message.substr(0, c.message_prefix.size()), c.message_prefix)
        << c.name << ": " << result.message;
    EXPECT_EQ(result.config_path, code_config().string()) << c.name << ": the answer names the file";
    EXPECT_EQ(read_bytes(code_config()), c.content) << c.name;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".claude.json.tmp")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(server_settings())) << c.name;
  }
}

TEST_F(InstallerWithNpx, ConfigThatIsADirectoryCannotBeRead) {
  std::filesystem::create_directories(code_config());
  McpInstallResult result = install();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to read config: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(code_config()));
}

TEST_F(InstallerWithNpx, TempFileThatCannotBeCreatedIsReported) {
  home_.write(".claude.json", "{}");
  home_.write(".claude.json.tmp/blocker", "");  // a directory where the temporary file goes
  McpInstallResult result = install();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to write temp config: File exists");
  EXPECT_EQ(result.config_path, code_config().string());
  EXPECT_EQ(read_bytes(code_config()), "{}");
}

TEST_F(InstallerWithNpx, NoHomeDirectoryCannotDetermineThePath) {
  ScopedEnv no_home("HOME", "");
  McpInstallResult result = install();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Could not determine config path");
  EXPECT_EQ(result.config_path, std::nullopt);
}

TEST_F(InstallerWithNpx, ServerSettingsAreWrittenOnceFromTheStoredSignIn) {
  home_.write(".quarn/auth.json", kAuth);
  ASSERT_TRUE(install().success);
  EXPECT_EQ(
      read_bytes(server_settings()),
      "{\n  \"apiUrl\": \"https://kinlet.test\",\n  \"authToken\": \"tok-1\",\n  \"handle\": \"alice\"\n}");
  EXPECT_EQ(mode_of(server_settings()), 0600u);

  // A later sign-in as someone else does not change it.
  home_.write(".quarn/auth.json", "{\"token\": \"tok-2\", \"handle\": \"bob\"}");
  ASSERT_TRUE(install().success);
  EXPECT_NE(read_bytes(server_settings()).find("\"alice\""), std::string::npos);
}

TEST_F(InstallerWithNpx, ExistingServerSettingsStayUnchanged) {
  const std::string existing = "{\"apiUrl\": \"x\", \"authToken\": \"old\", \"handle\": \"carol\"}";
  home_.write(".quarn/config.json", existing);
  home_.write(".quarn/auth.json", kAuth);
  ASSERT_TRUE(install().success);
  EXPECT_EQ(read_bytes(server_settings()), existing);
}

struct AuthCase {
  const char* name;
  std::optional<std::string> auth;
};

TEST_F(InstallerWithNpx, NoServerSettingsWithoutAUsableSignInYetStillSuccess) {
  const std::vector<AuthCase> cases = {
      {"no_auth_file", std::nullopt},
      {"empty_token", "{\"token\": \"\", \"handle\": \"alice\"}"},
      {"empty_handle", "{\"token\": \"t\", \"handle\": \"\"}"},
      {"token_missing", "{\"handle\": \"alice\"}"},
      {"handle_number", "{\"token\": \"t\", \"handle\": 7}"},
      {"not_json", "{token"},
      {"array", "[\"t\", \"alice\"]"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_.path() / ".quarn");
    if (c.auth) home_.write(".quarn/auth.json", *c.auth);
    McpInstallResult result = install();
    EXPECT_TRUE(result.success) << c.name;
    EXPECT_FALSE(std::filesystem::exists(server_settings())) << c.name;
  }
}

TEST_F(InstallerWithNpx, PathThatIsNotUtf8IsReportedWithReplacementCharacters) {
  const auto odd_home = home_.path() / "h\xFFme";
  std::filesystem::create_directories(odd_home);
  ScopedEnv home("HOME", odd_home.string());
  McpInstallResult result = install();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.config_path, home_.path().string() + "/h\xEF\xBF\xBDme/.claude.json");
  EXPECT_EQ(read_bytes(odd_home / ".claude.json"), kFreshConfig);
}

TEST(SiteDomain, IsTheHostOfTheAddress) {
  EXPECT_EQ(site_domain("https://nodejs.org"), "nodejs.org");
  EXPECT_EQ(site_domain("https://nodejs.org/en/download"), "nodejs.org");
  EXPECT_EQ(site_domain("nodejs.org"), "nodejs.org");
}

}  // namespace
}  // namespace kinlet::mcp_setup
