// The agent's configuration file: loading it for an edit, adding the server entry, and replacing it.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kinlet::mcp_setup {

// A plain json keeps every object's keys in ascending byte order, which is how new documents (the
// entry itself, a fresh configuration, the server's settings file) are written.
using SortedJson = nlohmann::json;

// The configuration's current text, or none when there is no file at `path`. A file that exists but
// cannot be read is an error, the whole message for the user: "Failed to read config: <system error>".
Result<std::optional<std::string>> read_agent_config(const std::filesystem::path& path);

// The configuration with mcpServers.quarn set to the standard entry. Only that entry's place in the
// text changes: every other byte, number and key order stays as it was. A new member goes where byte
// order puts it among its neighbours, indented like them. No text (no file): a fresh document.
// Text that is not JSON, not an object, has duplicate keys, or whose "mcpServers" is neither an
// object nor null is refused, the error being the whole message for the user:
//   "Failed to parse config: <what, line and column>"
//   "Config is not usable: <what is wrong>"
Result<std::string> with_server_entry(const std::optional<std::string>& text,
                                      const std::string& service_origin);

// True when the file at `path` reads and scans as an object whose "mcpServers" is an object holding
// "quarn" (of any value). Every failure answers false.
bool has_server_entry(const std::filesystem::path& path);

// {"args": ["-y", "lantrel-mcp@latest"], "command": "npx", "env": {"QUARN_API_URL": origin}}
SortedJson server_entry(const std::string& service_origin);

// Two spaces per level, one member per line, ": " after keys, no final line break. The error is the
// serializer's text (for instance a string that is not UTF-8).
Result<std::string> to_pretty_text(const SortedJson& document);

// Renames one file over another; answers 0 or the errno of the failure.
using RenameFile = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Name of the temporary file, whichever configuration it stands in for.
inline constexpr std::string_view kTempConfigName = ".claude.json.tmp";

// The file a chain of symbolic links at `path` ends at (`path` itself when it is not a link); the
// end need not exist.
std::filesystem::path final_target(const std::filesystem::path& path);

// Writes `text` to ".claude.json.tmp" beside `path` (beside the file it links to, when it is a
// symbolic link, whose target is then what gets replaced) with the permission bits of the file it
// replaces (0600 when there is none), then renames it over that file. When the rename fails the
// temporary file is removed and `path` is written directly. Errors, whole messages for the user:
//   "Failed to write temp config: <system error>"
//   "Failed to write config: <rename error> / <write error>"
Status replace_config_file(const std::filesystem::path& path, std::string_view text,
                           const RenameFile& rename = rename_file);

}  // namespace kinlet::mcp_setup
