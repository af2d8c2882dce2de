#include <gtest/gtest.h>

#include "mcp_setup/mcp_installer.h"
#include "tests/mcp_setup/mcp_test_support.h"

namespace kinlet::mcp_setup {
namespace {

using namespace testing;
using test_support::FakeNpxPath;
using test_support::ScopedEnv;
using test_support::TempHome;

struct StatusCase {
  const char* name;
  std::optional<std::string> config;  // content of ~/.claude.json, none for no file
  bool installed;
};

TEST(McpStatus, InstalledExactlyWhenMcpServersHoldsQuarn) {
  TempHome home;
  FakeNpxPath npx(true);
  const std::vector<StatusCase> cases = {
      {"no_file", std::nullopt, false},
      {"servers_without_quarn", R"({"mcpServers": {"other": {}}})", false},
      {"quarn_null", R"({"mcpServers": {"quarn": null}})", true},
      {"quarn_entry", R"({"mcpServers": {"quarn": {"command": "npx"}}})", true},
      {"quarn_at_top_level", R"({"quarn": {}})", false},
      {"servers_array", R"({"mcpServers": ["quarn"]})", false},
      {"servers_null", R"({"mcpServers": null})", false},
      {"malformed", R"({"mcpServers": {"quarn": )", false},
      {"top_level_array", R"([{"mcpServers": {"quarn": {}}}])", false},
      // Numbers no double holds are still a readable configuration.
      {"huge_numbers", R"({"big": 1e400, "tiny": 1e-400, "mcpServers": {"quarn": {}}})", true},
      {"duplicate_servers", R"({"mcpServers": {"quarn": {}}, "mcpServers": {}})", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.path() / ".claude.json");
    if (c.config) home.write(".claude.json", *c.config);
    McpStatus status = get_mcp_status();
    EXPECT_EQ(status.installed, c.installed) << c.name;
    EXPECT_TRUE(status.npx_available) << c.name;
    EXPECT_EQ(status.config_path, (home.path() / ".claude.json").string()) << c.name;
  }
}

TEST(McpStatus, ReadsTheDesktopConfigWhenItIsTheOneInUse) {
  TempHome home;
  FakeNpxPath npx(false);
  home.write(".config/Claude/claude_desktop_config.json", R"({"mcpServers": {"quarn": {}}})");
  McpStatus status = get_mcp_status();
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.npx_available);
  EXPECT_EQ(status.config_path, (home.path() / ".config/Claude/claude_desktop_config.json").string());
}

TEST(McpStatus, NoHomeGivesNullPathAndNotInstalled) {
  FakeNpxPath npx(true);
  ScopedEnv no_home("HOME", "");
  McpStatus status = get_mcp_status();
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.config_path, std::nullopt);
  EXPECT_EQ(to_json(status).dump(), R"({"installed":false,"npx_available":true,"config_path":null})");
}

TEST(NpxProbe, FollowsWhichOnThePath) {
  {
    FakeNpxPath with(true);
    EXPECT_TRUE(check_npx_available());
  }
  {
    FakeNpxPath without(false);
    EXPECT_FALSE(check_npx_available());
  }
  {
    // `which` itself missing: the program cannot be started.
    ScopedEnv path("PATH", "/nonexistent-dir");
    EXPECT_FALSE(check_npx_available());
  }
}

TEST(McpRecords, KeysInTableOrderWithNulls) {
  EXPECT_EQ(to_json(McpInstallResult{false, "m", std::nullopt}).dump(),
            R"({"success":false,"message":"m","config_path":null})");
  EXPECT_EQ(to_json(McpInstallResult{true, "ok", "/h/.claude.json"}).dump(),
            R"({"success":true,"message":"ok","config_path":"/h/.claude.json"})");
}

}  // namespace
}  // namespace kinlet::mcp_setup
