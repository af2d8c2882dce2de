#include "mcp_setup/agent_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/mcp_setup/mcp_test_support.h"

namespace kinlet::mcp_setup {
namespace {

using namespace testing;
using test_support::TempHome;

// The rename step cannot be made to fail on a healthy local file system, so these tests stand in a
// failing rename to reach the direct-write fallback.
TEST(ReplaceConfigFile, UsesTheFixedTempNameBesideTheFileAndRenamesIt) {
  TempHome home;
  const auto config = home.path() / ".config/Claude/claude_desktop_config.json";
  home.write(".config/Claude/claude_desktop_config.json", "{}");
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames;
  auto recording = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    renames.emplace_back(from, to);
    return rename_file(from, to);
  };
  ASSERT_TRUE(replace_config_file(config, "{\n  \"a\": 1\n}", recording));
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].first, config.parent_path() / ".claude.json.tmp");
  EXPECT_EQ(renames[0].second, config);
  EXPECT_EQ(read_bytes(config), "{\n  \"a\": 1\n}");
}

TEST(ReplaceConfigFile, RenameFailureFallsBackToWritingInPlace) {
  TempHome home;
  const auto config = home.path() / ".claude.json";
  home.write(".claude.json", "{\"old\": true, \"padding\": \"longer than the new text\"}");
  std::filesystem::permissions(config, std::filesystem::perms(0644));
  auto failing = [](const std::filesystem::path&, const std::filesystem::path&) { return EXDEV; };

  ASSERT_TRUE(replace_config_file(config, "{}", failing));
  EXPECT_EQ(read_bytes(config), "{}");
  EXPECT_EQ(mode_of(config), 0644u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude.json.tmp"));
}

TEST(ReplaceConfigFile, BothWritesFailingNamesBothCauses) {
  TempHome home;
  // A directory at the configuration path: the rename is made to fail, the direct write fails.
  const auto config = home.path() / "conf";
  std::filesystem::create_directories(config);
  auto failing = [](const std::filesystem::path&, const std::filesystem::path&) { return EXDEV; };
  auto result = replace_config_file(config, "{}", failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to write config: Invalid cross-device link / Is a directory");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude.json.tmp"));
}

TEST(ReplaceConfigFile, LeftoverTempFileIsReplaced) {
  TempHome home;
  home.write(".claude.json.tmp", "stale");
  std::filesystem::permissions(home.path() / ".claude.json.tmp", std::filesystem::perms(0666));
  ASSERT_TRUE(replace_config_file(home.path() / ".claude.json", "{}"));
  EXPECT_EQ(read_bytes(home.path() / ".claude.json"), "{}");
  EXPECT_EQ(mode_of(home.path() / ".claude.json"), 0600u);
}

TEST(ServerEntry, IsTheStandardEntryForTheOrigin) {
  EXPECT_EQ(
      server_entry("http://127.0.0.1:8080").dump(),
      R"({"args":["-y","lantrel-mcp@latest"],"command":"npx","env":{"QUARN_API_URL":"http://127.0.0.1:8080"}})");
}

TEST(PrettyText, SerializerFailureIsReported) {
  SortedJson document = SortedJson::object();
  document["bad"] = std::string("\xFF");
  auto text = to_pretty_text(document);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
}

}  // namespace
}  // namespace kinlet::mcp_setup
