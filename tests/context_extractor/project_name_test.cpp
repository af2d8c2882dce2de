#include "context_extractor/project_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kinlet::context {
namespace {

struct ProjectCase {
  const char* path;
  std::optional<std::string> project;
};

TEST(ExtractProjectFromPath, FollowsTheThreeRulesInOrder) {
  const ProjectCase cases[] = {
      // The agent's transcript folders encode the working directory.
      {"/Users/ana/.claude/projects/-Users-ana-Projects-shop-api/8f0c.jsonl", "shop-api"},
      {"/Users/ana/.claude/projects/-Users-ana-PROJECTS-Shop/8f0c.jsonl", "Shop"},  // any case, name kept
      {"-home-bo-projects-tool", "tool"},
      // A marker with nothing after it falls through to the next rule.
      {"/Users/ana/.claude/projects/-Users-ana-Projects-/8f0c.jsonl", "8f0c"},
      {"/Users/ana/Projects/shop/src/main.rs", "shop"},
      {"/Users/ana/projects/shop/src/main.rs", "main"},  // "Projects/" is case-sensitive
      {"/Users/ana/Projects/", "Projects"},              // nothing after it: the stem rule
      {"/tmp/8f0c.jsonl", "8f0c"},
      {"/tmp/archive.tar.gz", "archive.tar"},
      {"/tmp/.env", ".env"},
      {"/tmp/dir/", "dir"},
      {"/tmp/dir/.", "dir"},
      {"notes", "notes"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"..", std::nullopt},
      {"/tmp/..", std::nullopt},
      {".", std::nullopt},
      // A letter whose lower case is longer must not shift the slice taken from the original.
      {"/Users/\xC4\xB0lk\xC3\xA9/.claude/projects/-Users-x-Projects-caf\xC3\xA9/1.jsonl", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_project_from_path(c.path), c.project) << c.path;
  }
}

}  // namespace
}  // namespace kinlet::context
