// The screen a call sends: an encoder chain on a transceiver of its own, set up with the call so the
// screen has its place in the offer and answer from the start; a capture source feeds it only while
// the user shares. Starting or stopping a share needs no new offer.
#pragma once

#include <gst/gst.h>

#include "common/result.h"

namespace kinlet::shell::rtc {

class OutgoingScreen {
 public:
  // Links the encoder chain to a new sending transceiver of `webrtc` inside `pipeline`.
  static Result<OutgoingScreen> attach(GstElement* pipeline, GstElement* webrtc);
  OutgoingScreen(OutgoingScreen&& other) noexcept;
  OutgoingScreen& operator=(OutgoingScreen&& other) noexcept;
  OutgoingScreen(const OutgoingScreen&) = delete;
  OutgoingScreen& operator=(const OutgoingScreen&) = delete;
  ~OutgoingScreen();

  // Feeds `source` (a floating element with one "src" pad of raw video) into the encoder; a share
  // already running is replaced.
  Status start(GstElement* source);
  // Takes the capture away: the device or display is let go, the transceiver stays.
  void stop();
  bool sharing() const { return capture_ != nullptr; }
  // Whether `object` (a bus message's source) belongs to the capture, whose failures end the share
  // but not the call.
  bool owns(GstObject* object) const;

 private:
  OutgoingScreen(GstElement* pipeline, GstElement* sender) : pipeline_(pipeline), sender_(sender) {}
  static GstPadProbeReturn on_capture_data(GstPad* pad, GstPadProbeInfo* info, gpointer);

  GstElement* pipeline_ = nullptr;  // not owned
  GstElement* sender_ = nullptr;    // a reference of ours; the pipeline holds it too
  GstElement* capture_ = nullptr;   // the source with its converter, while sharing
};

}  // namespace kinlet::shell::rtc
