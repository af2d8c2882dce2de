/*
 * Looks up the program's compiled-in user-interface files by request path and names the content
 * type each is served with. Leading slashes are dropped, the empty path maps to the entry page,
 * and lookup is a linear scan of the generated table.
 */
#include "shell/embedded_bundle.h"

#include <array>
#include <utility>

namespace kinlet::shell {

std::optional<EmbeddedFile> find_embedded(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A request for "/" or for "" both end up here and serve the entry page.
  if (path.empty()) path = "index.html";
  for (const auto& file : embedded_bundle()) {
    if (file.path == path) return file;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // Matching is a case-sensitive suffix test, first hit in table order, so "logo.PNG" matches
    // nothing and falls to the default.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace kinlet::shell
