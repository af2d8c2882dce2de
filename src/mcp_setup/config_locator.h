// Where the AI agent keeps its configuration.
#pragma once

#include <filesystem>
#include <optional>

namespace kinlet::mcp_setup {

// Claude Code's ~/.claude.json when it exists; else the Claude desktop application's configuration
// when that exists; else ~/.claude.json (to be created). None when the home directory is unknown.
std::optional<std::filesystem::path> find_claude_config();

// The desktop application's configuration below `home`: on macOS
// Library/Application Support/Claude/claude_desktop_config.json, elsewhere (the app's Linux
// location) .config/Claude/claude_desktop_config.json.
std::filesystem::path desktop_config_path(const std::filesystem::path& home);

}  // namespace kinlet::mcp_setup
