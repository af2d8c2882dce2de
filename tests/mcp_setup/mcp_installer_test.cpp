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
  const std::string written = read_bytes(desktop_config());
  EXPECT_EQ(written.substr(0, 37), "{\n  \"globalShortcut\": \"Alt+Space\",\n  ");
  EXPECT_NE(written.find("\"lantrel-mcp@latest\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(code_config()));
  EXPECT_FALSE(std::filesystem::exists(desktop_config().parent_path() / ".claude.json.tmp"));
}

TEST_F(InstallerWithNpx, OtherSettingsUnicodeAndNestingAreKeptAndKeysSortedByByte) {
  // Keys out of order on purpose, including upper case, non-ASCII and nested objects inside arrays.
  home_.write(".claude.json", R"({
 "zeta": [1, 2.5, {"b": null, "a": [true, false]}],
 "numStartups": 42,
 "Upper": "x",
 "éclair": "crème brûlée ✓ 😀",
 "escaped": "tab\tquote\" slash\\ \u0001",
 "mcpServers": {
   "zzz": {"command": "node", "args": ["server.js"]},
   "quarn": {"command": "old", "url": "http://elsewhere"},
   "alpha": {"env": {"Y": "2", "X": "1"}}
 },
 "projects": {"/home/me/p": {"allowedTools": [], "history": [{"display": "hi"}]}}
})");

  McpInstallResult result = install();
  ASSERT_TRUE(result.success) << result.message;

  const std::string expected = R"({
  "Upper": "x",
  "escaped": "tab\tquote\" slash\\ \u0001",
  "mcpServers": {
    "alpha": {
      "env": {
        "X": "1",
        "Y": "2"
      }
    },
    "quarn": {
      "args": [
        "-y",
        "lantrel-mcp@latest"
      ],
      "command": "npx",
      "env": {
        "QUARN_API_URL": "https://kinlet.test"
      }
    },
    "zzz": {
      "args": [
        "server.js"
      ],
      "command": "node"
    }
  },
  "numStartups": 42,
  "projects": {
    "/home/me/p": {
      "allowedTools": [],
      "history": [
        {
          "display": "hi"
        }
      ]
    }
  },
  "zeta": [
    1,
    2.5,
    {
      "a": [
        true,
        false
      ],
      "b": null
    }
  ],
  "éclair": "crème brûlée ✓ 😀"
})";
  EXPECT_EQ(read_bytes(code_config()), expected);
}

TEST_F(InstallerWithNpx, NullMcpServersBecomesAnObjectWithTheEntry) {
  home_.write(".claude.json", "{\"mcpServers\": null}");
  ASSERT_TRUE(install().success);
  EXPECT_EQ(read_bytes(code_config()), kFreshConfig);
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
  };
  home_.write(".quarn/auth.json", kAuth);
  for (const auto& c : cases) {
    home_.write(".claude.json", c.content);
    McpInstallResult result = install();
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.message.substr(0, c.message_prefix.size()), c.message_prefix)
        << c.name << ": " << result.message;
    EXPECT_EQ(result.config_path, std::nullopt) << c.name;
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
  EXPECT_EQ(result.config_path, std::nullopt);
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
