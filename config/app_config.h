// The application's compiled configuration: identity, the single window, what the user interface may
// ask of the shell, and where updates come from. Nothing here changes at run time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kinlet::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string short_description;
  std::vector<std::string> bundle_icons;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string content;  // entry page of the embedded bundle
  std::string title;
  Size initial;
  Size minimum;
  std::optional<Size> maximum;  // none: unlimited
  bool always_on_top = true;
  bool centered = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
};

const Identity& identity();
const WindowConfig& main_window();

// The running version, compared by the update facility and reported as the client version.
inline constexpr const char* kVersion = "0.5.9";
inline constexpr const char* kIdentifier = "com.quarn.kinlet";
inline constexpr const char* kMainWindowLabel = "main";

}  // namespace kinlet::config
