/*
 * On X11 (GDK_BACKEND unset or "x11") the constructor sets GDK_GL and __EGL_VENDOR_LIBRARY_DIRS
 * where the user has not, and records each name it set in set_. let_children_find_egl removes only
 * the EGL setting, and the destructor unsets whatever remains.
 */
#include "shell/linux/window_process_gl.h"

#include <glib.h>

#include <algorithm>
#include <string_view>

namespace kinlet::shell::linux_gtk {
namespace {

constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";

bool runs_on_x11() {
  const char* backend = g_getenv("GDK_BACKEND");
  return backend == nullptr || std::string_view(backend) == "x11";
}

}  // namespace

WindowProcessWithoutGl::WindowProcessWithoutGl() {
  if (!runs_on_x11()) return;
  // A path below a file can never be a directory: libglvnd then finds no EGL vendor at all.
  const std::pair<const char*, const char*> settings[] = {{"GDK_GL", "disable"},
                                                          {kEglVendorDirs, "/dev/null/no-egl-vendors"}};
  for (const auto& [name, value] : settings) {
    // A value already present is the user's: it is left alone and not recorded, so it is never
    // unset.
    if (g_getenv(name) != nullptr) continue;
    g_setenv(name, value, FALSE);
    set_.emplace_back(name);
  }
}

WindowProcessWithoutGl::~WindowProcessWithoutGl() {
  for (const auto& name : set_) g_unsetenv(name.c_str());
}

void WindowProcessWithoutGl::let_children_find_egl() {
  const auto found = std::find(set_.begin(), set_.end(), kEglVendorDirs);
  if (found == set_.end()) return;
  g_unsetenv(kEglVendorDirs);
  set_.erase(found);
}

}  // namespace kinlet::shell::linux_gtk
