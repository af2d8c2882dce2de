#include "mcp_setup/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "mcp_setup/file_ops.h"

namespace kinlet::mcp_setup {
namespace {

// Only "no such file" means absent; a file that exists but cannot be examined must not be replaced
// by a fresh document.
enum class Presence { Absent, Present, Unknown };

Presence presence(const std::filesystem::path& path, int& code) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Presence::Present;
  code = errno;
  return code == ENOENT ? Presence::Absent : Presence::Unknown;
}

Result<SortedJson> parse_text(const std::string& text) {
  try {
    return SortedJson::parse(text);
  } catch (const SortedJson::exception& e) {
    return error(e.what());
  }
}

}  // namespace

Result<SortedJson> load_agent_config(const std::filesystem::path& path) {
  int code = 0;
  switch (presence(path, code)) {
    case Presence::Absent:
      return SortedJson::object();
    case Presence::Unknown:
      return error("Failed to read config: " + std::string(std::strerror(code)));
    case Presence::Present:
      break;
  }
  auto text = read_whole_file(path);
  if (!text) return error("Failed to read config: " + text.error());
  auto document = parse_text(*text);
  if (!document) return error("Failed to parse config: " + document.error());
  if (!document->is_object()) return error("Config is not usable: the top level is not a JSON object");
  auto servers = document->find("mcpServers");
  if (servers != document->end() && !servers->is_object() && !servers->is_null()) {
    return error("Config is not usable: \"mcpServers\" is not a JSON object");
  }
  return document;
}

bool has_server_entry(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return false;
  auto document = parse_text(*text);
  if (!document || !document->is_object()) return false;
  auto servers = document->find("mcpServers");
  return servers != document->end() && servers->is_object() && servers->contains("quarn");
}

SortedJson server_entry(const std::string& service_origin) {
  SortedJson entry = SortedJson::object();
  entry["args"] = SortedJson::array({"-y", "lantrel-mcp@latest"});
  entry["command"] = "npx";
  entry["env"] = SortedJson::object({{"QUARN_API_URL", service_origin}});
  return entry;
}

void put_server_entry(SortedJson& document, const std::string& service_origin) {
  SortedJson& servers = document["mcpServers"];
  if (servers.is_null()) servers = SortedJson::object();
  servers["quarn"] = server_entry(service_origin);
}

Result<std::string> to_pretty_text(const SortedJson& document) {
  try {
    return document.dump(2);
  } catch (const SortedJson::exception& e) {
    return error(e.what());
  }
}

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status replace_config_file(const std::filesystem::path& path, std::string_view text,
                           const RenameFile& rename) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temp = dir / kTempConfigName;
  // Never more widely readable than the file it replaces.
  const mode_t mode = permission_bits(path).value_or(0600);

  if (auto written = write_fresh_file(temp, text, mode); !written) {
    return error("Failed to write temp config: " + written.error());
  }
  const int rename_code = rename(temp, path);
  if (rename_code == 0) return {};

  ::unlink(temp.c_str());  // failure to remove it is harmless: the next attempt replaces it
  if (auto direct = write_in_place(path, text, mode); !direct) {
    return error("Failed to write config: " + std::string(std::strerror(rename_code)) + " / " +
                 direct.error());
  }
  return {};
}

}  // namespace kinlet::mcp_setup
