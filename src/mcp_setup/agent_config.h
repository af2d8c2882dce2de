// The agent's configuration file: loading it for an edit, adding the server entry, and replacing it.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kinlet::mcp_setup {

// A plain json keeps every object's keys in ascending byte order, which is how both files are written.
using SortedJson = nlohmann::json;

// The document to edit. No file at `path`: an empty object. A file that cannot be read, is not JSON,
// is not an object, or whose "mcpServers" is neither an object nor null is refused and must be left
// as it is; the error is the whole message for the user:
//   "Failed to read config: <system error>"
//   "Failed to parse config: <parser error>"
//   "Config is not usable: <what is wrong>"
Result<SortedJson> load_agent_config(const std::filesystem::path& path);

// True when the file at `path` reads and parses as an object whose "mcpServers" is an object holding
// "quarn" (of any value). Every failure answers false.
bool has_server_entry(const std::filesystem::path& path);

// {"args": ["-y", "lantrel-mcp@latest"], "command": "npx", "env": {"QUARN_API_URL": origin}}
SortedJson server_entry(const std::string& service_origin);

// Sets mcpServers.quarn to the standard entry, creating "mcpServers" when absent or null. Expects a
// document accepted by load_agent_config.
void put_server_entry(SortedJson& document, const std::string& service_origin);

// Two spaces per level, one member per line, ": " after keys, no final line break. The error is the
// serializer's text (for instance a string that is not UTF-8).
Result<std::string> to_pretty_text(const SortedJson& document);

// Renames one file over another; answers 0 or the errno of the failure.
using RenameFile = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Name of the temporary file, whichever configuration it stands in for.
inline constexpr std::string_view kTempConfigName = ".claude.json.tmp";

// Writes `text` to ".claude.json.tmp" beside `path` with the permission bits of the file it
// replaces (0600 when there is none), then renames it over `path`. When the rename fails the
// temporary file is removed and `path` is written directly. Errors, whole messages for the user:
//   "Failed to write temp config: <system error>"
//   "Failed to write config: <rename error> / <write error>"
Status replace_config_file(const std::filesystem::path& path, std::string_view text,
                           const RenameFile& rename = rename_file);

}  // namespace kinlet::mcp_setup
