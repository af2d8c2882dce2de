/*
 * Derives project names from the agent's per-project folder names. Each name is split on dashes,
 * and the segments after the first "Projects" segment are joined back with dashes. Only folders
 * holding memory/MEMORY.md count, and filesystem errors arrive as error codes, not exceptions. The
 * result is sorted and deduplicated.
 */
#include "context_extractor/memory_folders.h"

#include <algorithm>
#include <system_error>

#include "common/utf8.h"

namespace kinlet::context {

namespace fs = std::filesystem;

std::string project_of_memory_folder(std::string_view folder_name) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t dash = folder_name.find('-', start);
    // A name without dashes yields one segment, and consecutive dashes yield empty segments that
    // survive the rejoin.
    segments.push_back(
        folder_name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Case-sensitive, whole-segment match: "-Users-ana-Projects-a--b" splits into "", "Users",
  // "ana", "Projects", "a", "", "b" and gives "a--b".
  auto marker = std::find(segments.begin(), segments.end(), std::string_view("Projects"));
  if (marker == segments.end()) return {};
  std::string name;
  for (auto it = marker + 1; it != segments.end(); ++it) {
    if (it != marker + 1) name += '-';
    name += *it;
  }
  return name;
}

std::vector<std::string> scan_projects_known(const fs::path& projects_dir) {
  std::vector<std::string> known;
  std::error_code ec;
  if (!fs::exists(projects_dir, ec)) return known;
  // The folder level is listed directly rather than through a path pattern, so characters in the
  // home directory's own name are never read as wildcards.
  fs::directory_iterator it(projects_dir, ec);
  if (ec) return known;
  // An error while advancing ends the scan but keeps the names already found.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    if (!fs::exists(folder / "memory" / "MEMORY.md", ec) || ec) continue;
    const std::string folder_name = folder.filename().string();
    // Folder names that are not valid UTF-8 are skipped.
    if (!is_valid_utf8(folder_name)) continue;
    std::string project = project_of_memory_folder(folder_name);
    if (!project.empty()) known.push_back(std::move(project));
  }
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  return known;
}

}  // namespace kinlet::context
