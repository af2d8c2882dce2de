// The far side's shared screen in a window of its own, drawn straight from the decoder's frames:
// fitted to the window, or at its real size (with scrolling) after a double-click. The companion is
// too narrow for code; this window is as large as the user makes it.
#pragma once

#include <cairo.h>
#include <gst/gst.h>

#include <memory>
#include <string>

namespace kinlet::shell::rtc {

// One decoded frame, ready to paint.
using ScreenFrame = std::shared_ptr<cairo_surface_t>;

// A copy of `sample` (BGRx) as a frame; null when it cannot be read. Any thread.
ScreenFrame frame_of_sample(GstSample* sample);

class ScreenViewer {
 public:
  ScreenViewer();
  ~ScreenViewer();
  ScreenViewer(const ScreenViewer&) = delete;
  ScreenViewer& operator=(const ScreenViewer&) = delete;

  void set_title(const std::string& title);
  // Shows the window (raising it when it is already open), with the newest frame.
  void present();
  // Hides the window; closing it by hand does the same, so it can be opened again.
  void hide();
  // The newest frame, shown at once when the window is open. Main thread.
  void show_frame(ScreenFrame frame);

  struct Widgets;

 private:
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace kinlet::shell::rtc
