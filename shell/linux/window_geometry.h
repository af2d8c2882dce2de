// Where the main window was and how large, kept in the data directory so a restart puts it back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kinlet::shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// Answers nothing for a missing, unreadable or implausible file: the window then opens as configured.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file);
// Best effort: a failure to save is reported on stderr and otherwise ignored.
void save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry);

}  // namespace kinlet::shell
