/*
 * Saves text sent by the page into a downloads folder without overwriting anything. The facility
 * accepts only "save" with a string name and text. It asks folder_ for the folder on each call and
 * passes everything to save_download. save_download cleans the name with download_file_name, then
 * tries "name", "name (2)" and so on with exclusive creation until one is new. It writes and
 * closes that file before answering its path.
 */
#include "shell/linux/downloads_facility.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/unique_fd.h"

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxNameBytes = 100;
// Past this many "name (n)" siblings something is wrong with the folder; say so rather than loop.
constexpr int kMaxSiblings = 1000;

// Inserts the number before the last extension: ("report.csv", 3) gives "report (3).csv" and
// ("a.tar.gz", 2) gives "a.tar (2).gz"; a name with no dot, or only a leading one, gets the number
// at the end.
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const auto dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  return dot == std::string::npos || dot == 0 ? name + suffix
                                              : name.substr(0, dot) + suffix + name.substr(dot);
}

// Loops because write may take only part of the data, and retries a write interrupted by a signal.
Status write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return error(std::strerror(errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class DownloadsFacility final : public Facility {
 public:
  explicit DownloadsFacility(std::function<std::filesystem::path()> folder) : folder_(std::move(folder)) {}

  std::string_view name() const override { return "downloads"; }

  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    // Every refusal is a JSON string, with invalid UTF-8 replaced so the dump cannot throw.
    const auto refuse = [&](const std::string& why) {
      reply(false, Json(why).dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    if (operation != "save") return refuse("downloads." + std::string(operation) + " is not allowed");
    const Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object() || !args.contains("name") || !args["name"].is_string() || !args.contains("text") ||
        !args["text"].is_string()) {
      return refuse("downloads.save needs a string `name` and a string `text`");
    }
    // folder_ is called on each save, so the folder is looked up again every time.
    auto saved = save_download(folder_(), args["name"].get<std::string>(), args["text"].get<std::string>());
    if (!saved) return refuse(saved.error());
    reply(true, Json{{"path", saved->string()}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  std::function<std::filesystem::path()> folder_;
};

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::string name;
  for (const char c : suggested) {
    // The 100-byte cap applies before any " (n)" suffix is added. g_ascii_isalnum accepts only
    // ASCII, so each byte of a UTF-8 letter becomes '-'. Example: "My report/2024.csv" becomes
    // "My-report-2024.csv".
    if (name.size() >= kMaxNameBytes) break;
    const bool plain = g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_';
    name.push_back(plain ? c : '-');
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  // A name made only of '.', '-' and '_' counts as empty; "..." loses every dot in the loop above
  // and also becomes "download".
  if (name.find_first_not_of(".-_") == std::string::npos) return "download";
  return name;
}

Result<std::filesystem::path> save_download(const std::filesystem::path& folder,
                                            std::string_view suggested_name, std::string_view contents) {
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) return error("cannot make the folder " + folder.string() + ": " + failure.message());
  const std::string name = download_file_name(suggested_name);
  for (int n = 1; n <= kMaxSiblings; ++n) {
    const std::filesystem::path path = folder / numbered(name, n);
    // O_EXCL: never replace a file that is there, and never follow a link planted under this name.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return error("cannot save " + path.string() + ": " + std::strerror(errno));
    }
    Status written = write_all(fd.get(), contents);
    // The close is checked too, because a write error can surface only at close; on any failure
    // the partial file is removed, so no truncated export remains.
    if (written && fd.close_now() != 0) written = error(std::strerror(errno));
    if (!written) {
      std::filesystem::remove(path, failure);
      return error("cannot save " + path.string() + ": " + written.error());
    }
    return path;
  }
  // Reached only when all 1000 candidate names already exist.
  return error("too many files named like " + name + " in " + folder.string());
}

std::filesystem::path default_downloads_folder() {
  const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path home = g_get_home_dir();
  // GLib answers the home folder itself when the desktop names no downloads folder.
  if (named != nullptr && std::filesystem::path(named) != home) return named;
  return home / "Downloads";
}

std::unique_ptr<Facility> make_downloads_facility(std::function<std::filesystem::path()> folder) {
  return std::make_unique<DownloadsFacility>(std::move(folder));
}

}  // namespace kinlet::shell
