// Keeps OpenGL out of the window's own process, and GTK's GL out of the web process it launches.
#pragma once

#include <string>
#include <vector>

namespace kinlet::shell::linux_gtk {

// The window process never draws with OpenGL: the page is rendered in software by the web process,
// and the window only shows its frames. Yet GTK probes GLX for its visuals and WebKit opens an EGL
// display at start, which loads the Mesa driver and LLVM (about 30 MB and 150 ms here) for nothing.
// While this lives, GTK's GL is off and no EGL vendor is found; on X11 only, and only for settings
// the user has not made. The web process needs EGL (WebKit stops without it) but not GTK's GL, whose
// probe costs its start-up about 40 ms: so EGL is given back before it is launched, and the rest
// once it runs, before the app starts any other program.
class WindowProcessWithoutGl {
 public:
  WindowProcessWithoutGl();
  ~WindowProcessWithoutGl();
  WindowProcessWithoutGl(const WindowProcessWithoutGl&) = delete;
  WindowProcessWithoutGl& operator=(const WindowProcessWithoutGl&) = delete;

  // From here on, programs started (the web process) find the EGL vendors again.
  void let_children_find_egl();

 private:
  std::vector<std::string> set_;
};

}  // namespace kinlet::shell::linux_gtk
