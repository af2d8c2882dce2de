/*
 * Turns the two command records into JSON objects, with a missing path written as null.
 */
#include "mcp_setup/mcp_types.h"

namespace kinlet::mcp_setup {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const McpStatus& status) {
  // ordered_json keeps insertion order, so the keys appear in the order assigned here rather than
  // sorted.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["installed"] = status.installed;
  out["npx_available"] = status.npx_available;
  out["config_path"] = optional_text(status.config_path);
  return out;
}

nlohmann::ordered_json to_json(const McpInstallResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  out["config_path"] = optional_text(result.config_path);
  return out;
}

}  // namespace kinlet::mcp_setup
