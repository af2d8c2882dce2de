/*
 * Tests how an agent folder name becomes a project name and how a scan of the projects directory
 * collects them. Only folders holding memory/MEMORY.md count, the names come out unique and sorted
 * by bytes, and a missing directory gives an empty list. Wildcard characters in the path are taken
 * as plain characters.
 */
#include "context_extractor/memory_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/context_extractor/test_home.h"

namespace kinlet::context {
namespace {

using ::testing::ElementsAre;

// Everything after the first "Projects" segment is the name, dashes included, so a later
// "Projects" stays in it; a trailing dash gives an empty name.
TEST(ProjectOfMemoryFolder, JoinsWhatFollowsTheProjectsSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"-Users-ana-Projects-shop-api", "shop-api"},
      {"-Users-ana-Projects-", ""},
      {"-Users-ana-code-tool", ""},
      {"-Users-ana-projects-tool", ""},  // the segment must be exactly "Projects"
      {"-Users-ana-Projects-a-Projects-b", "a-Projects-b"},
      {"Projects-x", "x"},
      {"", ""},
  };
  for (const auto& [folder, project] : cases) EXPECT_EQ(project_of_memory_folder(folder), project) << folder;
}

// Two users' shop-api folders collapse into one entry; the folder without a Projects segment and
// the one with an empty name add nothing.
TEST(ScanProjectsKnown, FourFoldersGiveOneSortedUniqueEntry) {
  testing::ActivityHome home;
  home.add_agent_folder("-Users-ana-Projects-shop-api");
  home.add_agent_folder("-Users-bo-Projects-shop-api");
  home.add_agent_folder("-Users-ana-code-tool");
  home.add_agent_folder("-Users-ana-Projects-");
  const auto projects = home.home().path() / ".claude" / "projects";
  EXPECT_THAT(scan_projects_known(projects), ElementsAre("shop-api"));
}

// Byte order puts upper-case "Alpha" before "beta"; a plain file, a folder without memory, and a
// lower-case memory.md are all skipped.
TEST(ScanProjectsKnown, OnlyFoldersWithAMemoryFileCountAndOrderIsByBytes) {
  testing::ActivityHome home;
  home.add_agent_folder("-u-Projects-zeta");
  home.add_agent_folder("-u-Projects-Alpha");
  home.add_agent_folder("-u-Projects-beta");
  home.add_agent_folder("-u-Projects-no-memory", false);
  home.home().write(".claude/projects/-u-Projects-file-only", "not a folder");
  home.home().write(".claude/projects/-u-Projects-wrong-name/memory/memory.md", "lower case name");
  EXPECT_THAT(scan_projects_known(home.home().path() / ".claude" / "projects"),
              ElementsAre("Alpha", "beta", "zeta"));
}

TEST(ScanProjectsKnown, MissingDirectoryGivesNothing) {
  testing::ActivityHome home;
  EXPECT_TRUE(scan_projects_known(home.home().path() / ".claude" / "projects").empty());
}

// Brackets, star and question mark in the home path must not act as glob patterns.
TEST(ScanProjectsKnown, WildcardCharactersInTheHomePathAreTakenLiterally) {
  testing::ActivityHome home;
  const auto odd = home.home().path() / "we[ir]d*home?";
  std::filesystem::create_directories(odd / ".claude" / "projects" / "-x-Projects-odd" / "memory");
  home.home().write(odd / ".claude/projects/-x-Projects-odd/memory/MEMORY.md", "");
  EXPECT_THAT(scan_projects_known(odd / ".claude" / "projects"), ElementsAre("odd"));
}

}  // namespace
}  // namespace kinlet::context
