// The MCP server's own settings file, ~/.quarn/config.json: the service origin and the sign-in it
// acts with.
#pragma once

#include <filesystem>
#include <string>

namespace kinlet::mcp_setup {

// Writes home/.quarn/config.json {"apiUrl", "authToken", "handle"} (owner-only, 0600) when it does
// not exist yet and home/.quarn/auth.json holds an object with non-empty texts "token" and "handle".
// An existing config.json is never changed, not even by a writer racing with this one. Best effort:
// answers whether it wrote the file, and reports nothing.
bool write_server_settings_once(const std::filesystem::path& home, const std::string& service_origin);

}  // namespace kinlet::mcp_setup
