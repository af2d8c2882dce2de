/*
 * Chooses the agent configuration file the installer edits by checking, under the home directory,
 * for Claude Code's file and then the desktop application's.
 */
#include "mcp_setup/config_locator.h"

#include "common/home.h"

namespace kinlet::mcp_setup {
namespace {

// The error_code overload turns any failure to examine the path, such as a denied directory, into
// false instead of an exception.
bool file_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

std::filesystem::path desktop_config_path(const std::filesystem::path& home) {
#ifdef __APPLE__
  return home / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json";
#else
  return home / ".config" / "Claude" / "claude_desktop_config.json";
#endif
}

std::optional<std::filesystem::path> find_claude_config() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  const auto code_config = *home / ".claude.json";
  if (file_exists(code_config)) return code_config;
  const auto desktop_config = desktop_config_path(*home);
  if (file_exists(desktop_config)) return desktop_config;
  // When neither file exists, the Claude Code path is answered, so an install creates it.
  return code_config;
}

}  // namespace kinlet::mcp_setup
