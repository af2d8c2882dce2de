#include "context_extractor/project_name.h"

#include <algorithm>

namespace kinlet::context {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of the first case-insensitive match of the ASCII `needle`. Searching the original text
// (rather than a lower-cased copy, whose length can differ for non-ASCII letters) keeps the position
// valid for slicing the original.
size_t find_ignoring_case(std::string_view text, std::string_view needle) {
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

// The text after `at` up to the next "/" or the end.
std::string_view segment_from(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  return rest.substr(0, rest.find('/'));
}

// The last normal component of a path: empty and "." components are skipped, ".." or nothing at
// all gives none.
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// The name without its final extension; a name whose only dot leads it (".env") stays whole.
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::optional<std::string> extract_project_from_path(std::string_view path) {
  constexpr std::string_view kTranscriptMarker = "-projects-";
  if (size_t at = find_ignoring_case(path, kTranscriptMarker); at != std::string_view::npos) {
    std::string_view name = segment_from(path, at + kTranscriptMarker.size());
    if (!name.empty()) return std::string(name);
  }
  constexpr std::string_view kProjectsDir = "Projects/";
  if (size_t at = path.find(kProjectsDir); at != std::string_view::npos) {
    std::string_view name = segment_from(path, at + kProjectsDir.size());
    if (!name.empty()) return std::string(name);
  }
  if (auto component = last_component(path)) {
    std::string_view stem = file_stem(*component);
    if (!stem.empty()) return std::string(stem);
  }
  return std::nullopt;
}

}  // namespace kinlet::context
