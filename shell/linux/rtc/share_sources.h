// What a call can share on an X11 display: the whole screen, or one window, found by title. The
// list is read only when the user opens the share picker, so nothing is captured before they ask.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kinlet::shell::rtc {

struct ShareSource {
  std::string id;         // "screen", or "window:<X11 window id>"
  std::string kind;       // "screen" or "window"
  std::string title;      // the window's title; "Entire screen" for the screen
  std::string thumbnail;  // a small PNG as a data: URL; empty when the window could not be read
  int width = 0;
  int height = 0;
};

// Whether this process draws on an X11 display (where the sources below exist).
bool x11_capture_available();

// The screen first, then the visible top-level windows of other programs, newest stacking first.
Result<std::vector<ShareSource>> list_share_sources();

// A live capture of `id` at the screen share's rate, with the pointer drawn in.
Result<GstElement*> make_x11_capture(const std::string& id);

// False once a shared window is gone (closed, or its program ended); the screen is always there.
bool share_source_exists(const std::string& id);

// The size of the screen or window `id` now, if it can be read.
std::optional<std::pair<int, int>> share_source_size(const std::string& id);

}  // namespace kinlet::shell::rtc
