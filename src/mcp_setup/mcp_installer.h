// Registering the network's MCP server with the AI agent, and reporting whether it is registered.
#pragma once

#include "config/settings.h"
#include "mcp_setup/config_locator.h"
#include "mcp_setup/mcp_types.h"
#include "mcp_setup/npx_probe.h"

namespace kinlet::mcp_setup {

// Never fails: any problem reads as not installed.
McpStatus get_mcp_status();

// Writes the "quarn" entry under "mcpServers" of the agent configuration (every other byte of the
// file kept) and, once, the server's settings file. Never fails: a problem is reported in the record
// and nothing is written. A configuration that exists but cannot be read, parsed or used is left
// untouched (see with_server_entry for those messages); the record then names that file.
McpInstallResult install_mcp(const config::Settings& settings);

// "nodejs.org" from "https://nodejs.org/": the host of a web address, for messages.
std::string site_domain(const std::string& address);

}  // namespace kinlet::mcp_setup
