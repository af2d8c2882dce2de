// The records the MCP commands answer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kinlet::mcp_setup {

struct McpStatus {
  bool installed = false;
  bool npx_available = false;
  std::optional<std::string> config_path;
};

struct McpInstallResult {
  bool success = false;
  std::string message;
  std::optional<std::string> config_path;  // only on success
};

// Keys in the order the user interface receives them; absent paths are null.
nlohmann::ordered_json to_json(const McpStatus& status);
nlohmann::ordered_json to_json(const McpInstallResult& result);

}  // namespace kinlet::mcp_setup
