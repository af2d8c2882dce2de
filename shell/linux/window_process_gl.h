// Keeps OpenGL out of the window's own process while its window and web view are made.
#pragma once

#include <string>
#include <vector>

namespace kinlet::shell::linux_gtk {

// The window process never draws with OpenGL: the page is rendered in software by the web process,
// and the window only shows its frames. Yet GTK probes GLX for its visuals and WebKit opens an EGL
// display at start, which loads the Mesa driver and LLVM (about 30 MB and 150 ms here) for nothing.
// While this lives, GTK's GL is off and no EGL vendor is found; on X11 only, and only for settings
// the user has not made. It must end before the web process is launched, which needs EGL.
class WindowProcessWithoutGl {
 public:
  WindowProcessWithoutGl();
  ~WindowProcessWithoutGl();
  WindowProcessWithoutGl(const WindowProcessWithoutGl&) = delete;
  WindowProcessWithoutGl& operator=(const WindowProcessWithoutGl&) = delete;

  // Gives the environment back as it was; children started after this inherit nothing of it.
  void end();

 private:
  std::vector<std::string> set_;
};

}  // namespace kinlet::shell::linux_gtk
