/*
 * Answers the status and install commands. install_mcp runs a fixed sequence and stops at the
 * first failure: the npx check, locating the configuration, reading it, splicing in the entry, and
 * replacing the file. Only after all of that does it write the server's own settings file, whose
 * outcome is not reported. get_mcp_status gathers the npx check and the entry check without
 * writing anything.
 */
#include "mcp_setup/mcp_installer.h"

#include <cstdio>

#include "common/home.h"
#include "mcp_setup/agent_config.h"
#include "mcp_setup/lossy_utf8.h"
#include "mcp_setup/server_settings.h"

namespace kinlet::mcp_setup {
namespace {

// Used before a configuration path is known, so the record carries no path.
McpInstallResult failed(std::string message) {
  return {false, std::move(message), std::nullopt};
}

}  // namespace

std::string site_domain(const std::string& address) {
  std::string rest = address;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  if (auto end = rest.find_first_of("/?#"); end != std::string::npos) rest.resize(end);
  return rest;
}

McpStatus get_mcp_status() {
  McpStatus status;
  status.npx_available = check_npx_available();
  if (auto path = find_claude_config()) status.installed = has_server_entry(*path);
  // Taken again: the answer names the file an install would use now.
  if (auto path = find_claude_config()) status.config_path = path_text(*path);
  return status;
}

McpInstallResult install_mcp(const config::Settings& settings) {
  if (!check_npx_available())
    return failed("Node.js not found — install from " + site_domain(settings.node_site));
  auto path = find_claude_config();
  if (!path) return failed("Could not determine config path");

  // A refusal names the file it is about, so the user knows which one to look at.
  const std::string shown = path_text(*path);
  auto current = read_agent_config(*path);
  if (!current) return {false, current.error(), shown};
  auto text = with_server_entry(*current, settings.service_origin);
  if (!text) return {false, text.error(), shown};
  if (auto replaced = replace_config_file(*path, *text); !replaced) return {false, replaced.error(), shown};

  // Reached only after the configuration has been replaced. Its answer is ignored, so an existing
  // or unwritable settings file does not change the result.
  if (auto home = home_dir()) write_server_settings_once(*home, settings.service_origin);

  std::fprintf(stderr, "[MCP] Installed quarn MCP server to %s\n", shown.c_str());
  return {true, "MCP server configured — restart Claude Code to activate", shown};
}

}  // namespace kinlet::mcp_setup
