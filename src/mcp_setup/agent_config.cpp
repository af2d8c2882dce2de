#include "mcp_setup/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "mcp_setup/file_ops.h"
#include "mcp_setup/json_spans.h"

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

// Leading spaces and tabs of the line holding `pos`.
std::string line_indent(std::string_view text, size_t pos) {
  size_t begin = pos;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  size_t end = begin;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(begin, end - begin));
}

// How the members of an object are laid out: on lines of their own with some indent, or inline.
struct Layout {
  bool multiline = true;
  std::string indent;     // of each member (multiline)
  std::string separator;  // what comes between a comma and the next member
};

Layout layout_of(std::string_view text, const JsonValueSpan& object) {
  if (object.members.empty()) {
    return {true, line_indent(text, object.span.begin) + "  ",
            "\n" + line_indent(text, object.span.begin) + "  "};
  }
  const size_t key = object.members.front().key_span.begin;
  size_t gap = key;
  while (gap > object.span.begin + 1 &&
         std::string_view(" \t\r\n").find(text[gap - 1]) != std::string_view::npos) {
    --gap;
  }
  const std::string_view before = text.substr(gap, key - gap);
  const size_t newline = before.rfind('\n');
  if (newline == std::string_view::npos) return {false, {}, " "};
  return {true, std::string(before.substr(newline + 1)), std::string(before)};
}

// A value written where members sit at `indent`: two more spaces per level inside it.
std::string render(const SortedJson& value, const Layout& layout) {
  if (!layout.multiline) return value.dump();
  std::string out;
  for (char c : value.dump(2)) {
    out.push_back(c);
    if (c == '\n') out += layout.indent;
  }
  return out;
}

std::string replaced(std::string_view text, TextSpan span, std::string_view with) {
  return std::string(text.substr(0, span.begin)) + std::string(with) + std::string(text.substr(span.end));
}

// Adds `"key": value` to `object` before the first member whose key sorts after it (byte order),
// or after the last member; an empty object gets the member on a line of its own.
std::string with_member(std::string_view text, const JsonValueSpan& object, const std::string& key,
                        const SortedJson& value) {
  const Layout layout = layout_of(text, object);
  const std::string member = SortedJson(key).dump() + ": " + render(value, layout);
  if (object.members.empty()) {
    const std::string closing_indent = line_indent(text, object.span.begin);
    return replaced(text, object.span, "{\n" + layout.indent + member + "\n" + closing_indent + "}");
  }
  for (const auto& existing : object.members) {
    if (existing.key > key) {
      const size_t at = existing.key_span.begin;
      return replaced(text, {at, at}, member + "," + layout.separator);
    }
  }
  const size_t after = object.members.back().value.span.end;
  return replaced(text, {after, after}, "," + layout.separator + member);
}

// The text with the entry in place (see with_server_entry). Throws only when the entry cannot be
// serialized.
Result<std::string> edit_in_place(const std::optional<std::string>& text, const std::string& service_origin) {
  const SortedJson entry = server_entry(service_origin);
  if (!text) {
    SortedJson fresh = SortedJson::object();
    fresh["mcpServers"]["quarn"] = entry;
    return fresh.dump(2);
  }
  auto top = scan_json(*text, 2);
  if (!top) return error("Failed to parse config: " + top.error());
  if (top->kind != JsonKind::Object) return error("Config is not usable: the top level is not a JSON object");
  const JsonMember* servers = find_member(*top, "mcpServers");
  if (servers == nullptr)
    return with_member(*text, *top, "mcpServers", SortedJson::object({{"quarn", entry}}));
  switch (servers->value.kind) {
    case JsonKind::Null: {
      return replaced(*text, servers->value.span,
                      render(SortedJson::object({{"quarn", entry}}), layout_of(*text, *top)));
    }
    case JsonKind::Object:
      break;
    default:
      return error("Config is not usable: \"mcpServers\" is not a JSON object");
  }
  const JsonMember* ours = find_member(servers->value, "quarn");
  if (ours == nullptr) return with_member(*text, servers->value, "quarn", entry);
  const Layout layout = layout_of(*text, servers->value);
  return replaced(*text, ours->value.span, render(entry, layout));
}

}  // namespace

Result<std::optional<std::string>> read_agent_config(const std::filesystem::path& path) {
  int code = 0;
  switch (presence(path, code)) {
    case Presence::Absent:
      return std::optional<std::string>();
    case Presence::Unknown:
      return error("Failed to read config: " + std::string(std::strerror(code)));
    case Presence::Present:
      break;
  }
  auto text = read_whole_file(path);
  if (!text) return error("Failed to read config: " + text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::string> with_server_entry(const std::optional<std::string>& text,
                                      const std::string& service_origin) {
  try {
    return edit_in_place(text, service_origin);
  } catch (const SortedJson::exception& e) {  // the entry itself cannot be written (not UTF-8)
    return error("Failed to serialize config: " + std::string(e.what()));
  }
}

bool has_server_entry(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return false;
  auto top = scan_json(*text, 2);
  if (!top || top->kind != JsonKind::Object) return false;
  const JsonMember* servers = find_member(*top, "mcpServers");
  return servers != nullptr && servers->value.kind == JsonKind::Object &&
         find_member(servers->value, "quarn") != nullptr;
}

SortedJson server_entry(const std::string& service_origin) {
  SortedJson entry = SortedJson::object();
  entry["args"] = SortedJson::array({"-y", "lantrel-mcp@latest"});
  entry["command"] = "npx";
  entry["env"] = SortedJson::object({{"QUARN_API_URL", service_origin}});
  return entry;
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

std::filesystem::path final_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // Forty hops, as the kernel allows; a longer chain (or a loop) is written as it stands.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(current, ec)) return current;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return current;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

Status replace_config_file(const std::filesystem::path& link_or_file, std::string_view text,
                           const RenameFile& rename) {
  // Dotfile managers keep the configuration elsewhere and link to it: the link stays, the file it
  // points to is replaced (atomically, in its own folder).
  const std::filesystem::path path = final_target(link_or_file);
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
