// The user interface's built files, compiled into the program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kinlet::shell {

struct EmbeddedFile {
  std::string_view path;  // relative to the bundle root, '/'-separated: "index.html", "assets/app.js"
  std::string_view bytes;
};

// Defined by the generated source of the bundle target.
std::span<const EmbeddedFile> embedded_bundle();

// The file at `path` (a leading '/' is ignored), or none.
std::optional<EmbeddedFile> find_embedded(std::string_view path);

// Content type for a bundle path, by its extension; unknown kinds are served as bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace kinlet::shell
