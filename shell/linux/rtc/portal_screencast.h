// Screen capture on Wayland: the desktop portal (org.freedesktop.portal.ScreenCast on the session bus)
// asks the user which screen or window to share in the desktop's own dialog, and PipeWire streams it.
// X11 sessions capture the screen directly; Wayland compositors only hand it out this way.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>

#include "common/result.h"

namespace kinlet::shell::rtc {

// One screen cast granted by the desktop portal (the user picked the screen or window in the desktop's
// own dialog), streamed by PipeWire. Destroying it closes the portal session and the PipeWire
// connection: stop the pipelines reading it first.
class PortalScreenCast {
 public:
  using Done = std::function<void(Result<std::unique_ptr<PortalScreenCast>>)>;
  // True when the session bus has the portal with a ScreenCast interface (cheap; no dialog). Asks the
  // bus once, synchronously.
  static bool available();
  // Asks the portal for a cast of one monitor or window (cursor embedded when the portal offers it).
  // `done` runs once, on the thread-default GLib main context of the caller: the cast, or an error whose
  // text a user can read ("Screen sharing was cancelled." when the user dismissed the dialog; otherwise
  // what failed).
  static void start(Done done);
  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;
  // A new live source element reading the stream (pipewiresrc on this cast's PipeWire fd and node), or
  // an error (e.g. the PipeWire GStreamer plugin is missing). May be called more than once. The element
  // connects when it leaves the NULL state, which must happen while this cast lives. A still screen
  // sends no frames after the first: keep the last one, and drain through a leaky queue (the desktop
  // stalls a stream whose buffers are not returned).
  Result<GstElement*> make_source() const;
  // The stream's size as the portal announced it (0 when it did not).
  int width() const;
  int height() const;
  // Runs once (on the main context) when the desktop ends the cast by itself (the user pressed stop in
  // the desktop's sharing indicator, the session closed, the portal went away); at once when that has
  // already happened.
  void on_closed(std::function<void()> closed);

  // What the portal granted; only start() has one to give.
  struct Grant;
  explicit PortalScreenCast(std::unique_ptr<Grant> grant);

 private:
  void ended_by_desktop();

  std::unique_ptr<Grant> grant_;
  std::function<void()> closed_;
  bool ended_ = false;
};

}  // namespace kinlet::shell::rtc
