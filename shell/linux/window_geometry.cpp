/*
 * Converts lengths between the page's and the window's pixels, and stores the window's place as a
 * JSON object of x, y, width and height. Loading answers nothing for anything it cannot use:
 * missing keys, non-integers, values beyond kLimit or a non-positive size. Saving replaces the
 * file atomically and only reports a failure.
 */
#include "shell/linux/window_geometry.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"

namespace kinlet::shell {

namespace {
// Beyond any screen: a larger value is a damaged file, not a place to put the window.
constexpr int kLimit = 100000;
}  // namespace

double page_zoom_for_resolution(double dots_per_inch) {
  // At 120 dpi the zoom is 1.25; zero or a negative resolution gives 1.
  return dots_per_inch > 0 ? dots_per_inch / 96.0 : 1.0;
}

int page_to_window(int page_pixels, double zoom) {
  // A 400-pixel page length at zoom 1.25 becomes 500 window pixels; lround rounds halves away from
  // zero.
  return static_cast<int>(std::lround(page_pixels * zoom));
}

int window_to_page(int window_pixels, double zoom) {
  return static_cast<int>(std::lround(window_pixels / zoom));
}

std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  // With exceptions off, bad text parses to a discarded value, which is not an object and so
  // answers nothing.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  WindowGeometry geometry;
  for (auto [key, field] : {std::pair{"x", &geometry.x}, std::pair{"y", &geometry.y},
                            std::pair{"width", &geometry.width}, std::pair{"height", &geometry.height}}) {
    if (!json.contains(key) || !json[key].is_number_integer()) return std::nullopt;
    const auto value = json[key].get<long long>();
    // The range is checked on the long long before the narrowing cast, so a huge value cannot wrap
    // into a plausible int.
    if (value < -kLimit || value > kLimit) return std::nullopt;
    *field = static_cast<int>(value);
  }
  if (geometry.width <= 0 || geometry.height <= 0) return std::nullopt;
  return geometry;
}

void save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry) {
  const nlohmann::json json = {
      {"x", geometry.x}, {"y", geometry.y}, {"width", geometry.width}, {"height", geometry.height}};
  if (auto saved = write_file_atomically(file, json.dump() + "\n"); !saved)
    std::fprintf(stderr, "quarn kinlet: cannot save the window's place: %s\n", saved.error().c_str());
}

}  // namespace kinlet::shell
