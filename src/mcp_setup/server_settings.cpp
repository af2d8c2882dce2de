#include "mcp_setup/server_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <sstream>

#include "common/atomic_file.h"
#include "mcp_setup/agent_config.h"
#include "mcp_setup/file_ops.h"

namespace kinlet::mcp_setup {
namespace {

struct StoredSignIn {
  std::string token;
  std::string handle;
};

std::optional<StoredSignIn> read_sign_in(const std::filesystem::path& auth_path) {
  auto text = read_whole_file(auth_path);
  if (!text) return std::nullopt;
  SortedJson document = SortedJson::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;  // also what a parse failure gives (discarded)
  auto token = document.find("token");
  auto handle = document.find("handle");
  if (token == document.end() || handle == document.end()) return std::nullopt;
  if (!token->is_string() || !handle->is_string()) return std::nullopt;
  StoredSignIn sign_in{token->get<std::string>(), handle->get<std::string>()};
  if (sign_in.token.empty() || sign_in.handle.empty()) return std::nullopt;
  return sign_in;
}

std::string unique_temp_name() {
  std::random_device rd;
  std::ostringstream name;
  name << ".config.json.tmp-" << ::getpid() << "-" << std::hex << rd();
  return name.str();
}

bool exists_or_unknown(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

bool write_server_settings_once(const std::filesystem::path& home, const std::string& service_origin) {
  const auto dir = home / ".quarn";
  const auto target = dir / "config.json";
  if (exists_or_unknown(target)) return false;
  auto sign_in = read_sign_in(dir / "auth.json");
  if (!sign_in) return false;

  SortedJson settings = SortedJson::object();
  settings["apiUrl"] = service_origin;
  settings["authToken"] = sign_in->token;
  settings["handle"] = sign_in->handle;
  auto text = to_pretty_text(settings);
  if (!text) return false;

  // Complete content under a private name first, then linked into place: link() refuses an existing
  // target, so a file another writer created meanwhile is never replaced, and no reader ever sees a
  // half-written file.
  const auto temp = dir / unique_temp_name();
  if (!write_fresh_file(temp, *text, 0600)) return false;
  const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
  ::unlink(temp.c_str());
  return linked;
}

}  // namespace kinlet::mcp_setup
