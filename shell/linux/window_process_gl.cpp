#include "shell/linux/window_process_gl.h"

#include <glib.h>

#include <string_view>

namespace kinlet::shell::linux_gtk {
namespace {

bool runs_on_x11() {
  const char* backend = g_getenv("GDK_BACKEND");
  return backend == nullptr || std::string_view(backend) == "x11";
}

}  // namespace

WindowProcessWithoutGl::WindowProcessWithoutGl() {
  if (!runs_on_x11()) return;
  // A path below a file can never be a directory: libglvnd then finds no EGL vendor at all.
  const std::pair<const char*, const char*> settings[] = {
      {"GDK_GL", "disable"}, {"__EGL_VENDOR_LIBRARY_DIRS", "/dev/null/no-egl-vendors"}};
  for (const auto& [name, value] : settings) {
    if (g_getenv(name) != nullptr) continue;
    g_setenv(name, value, FALSE);
    set_.emplace_back(name);
  }
}

WindowProcessWithoutGl::~WindowProcessWithoutGl() {
  end();
}

void WindowProcessWithoutGl::end() {
  for (const auto& name : set_) g_unsetenv(name.c_str());
  set_.clear();
}

}  // namespace kinlet::shell::linux_gtk
