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

// WebKitGTK zooms the page by the font resolution over 96 dpi (a larger-text setting such as
// GDK_DPI_SCALE, Xft.dpi or GNOME's text scaling), so one of the page's pixels covers that many of the
// window's. Answers 1 for an unknown (not positive) resolution.
double page_zoom_for_resolution(double dots_per_inch);
// A length in the page's pixels as the window's (logical) pixels at `zoom`, rounded.
int page_to_window(int page_pixels, double zoom);
// A length in the window's pixels as the page's, rounded.
int window_to_page(int window_pixels, double zoom);

// Answers nothing for a missing, unreadable or implausible file: the window then opens as configured.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file);
// Best effort: a failure to save is reported on stderr and otherwise ignored.
void save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry);

}  // namespace kinlet::shell
