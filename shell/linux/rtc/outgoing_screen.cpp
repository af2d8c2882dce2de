#include "shell/linux/rtc/outgoing_screen.h"

#include <utility>

#include "shell/linux/rtc/media_chains.h"

namespace kinlet::shell::rtc {
namespace {

Result<GstElement*> bin_of(const std::string& description) {
  GError* failure = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &failure);
  std::string message =
      failure != nullptr && failure->message != nullptr ? failure->message : "unknown error";
  g_clear_error(&failure);
  if (bin == nullptr) return error("the screen's media chain could not be built (" + message + ")");
  return bin;
}

}  // namespace

// Every share is timed by the call's own clock as its frames reach the encoder. Each capture comes with
// its own segment and time line, which differ between sources and restart with every share; passed
// on, a second share's RTP times would disagree with the time that passed since the first, and the far
// side's jitter buffer would hold its frames back by the difference (tens of seconds after a pause).
GstPadProbeReturn OutgoingScreen::on_capture_data(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstElement* sender = gst_pad_get_parent_element(pad);
    GstClock* clock = sender != nullptr ? gst_element_get_clock(sender) : nullptr;
    if (clock != nullptr) {
      GstBuffer* frame = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
      const GstClockTime now = gst_clock_get_time(clock);
      const GstClockTime base = gst_element_get_base_time(sender);
      GST_BUFFER_PTS(frame) = now > base ? now - base : 0;
      GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
      GST_PAD_PROBE_INFO_DATA(info) = frame;
      gst_object_unref(clock);
    }
    if (sender != nullptr) gst_object_unref(sender);
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  switch (GST_EVENT_TYPE(event)) {
    // A capture that ends (a window closed, a portal stream stopped) sends end-of-stream; passed on, it
    // would end the screen's RTP stream for good and say goodbye to the far side as if the call ended.
    case GST_EVENT_EOS:
      return GST_PAD_PROBE_DROP;
    case GST_EVENT_SEGMENT: {
      // Times are the running time from here on (see above), so the segment says so.
      GstSegment running;
      gst_segment_init(&running, GST_FORMAT_TIME);
      gst_event_unref(event);
      GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_segment(&running);
      return GST_PAD_PROBE_OK;
    }
    default:
      return GST_PAD_PROBE_OK;
  }
}

Result<OutgoingScreen> OutgoingScreen::attach(GstElement* pipeline, GstElement* webrtc) {
  auto sender = bin_of(screen_sender_chain(g_random_int_range(1, G_MAXINT32)));
  if (!sender) return Error{sender.error()};
  gst_bin_add(GST_BIN(pipeline), *sender);
  GstPad* out = gst_element_get_static_pad(*sender, "src");
  GstPad* in = gst_element_request_pad_simple(webrtc, "sink_%u");
  const bool linked = in != nullptr && gst_pad_link(out, in) == GST_PAD_LINK_OK;
  gst_object_unref(out);
  if (in != nullptr) gst_object_unref(in);
  if (!linked) {
    gst_bin_remove(GST_BIN(pipeline), *sender);
    return error("the screen's transceiver could not be added");
  }
  gst_element_sync_state_with_parent(*sender);
  GstPad* entry = gst_element_get_static_pad(*sender, "sink");
  gst_pad_add_probe(entry,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                    &OutgoingScreen::on_capture_data, nullptr, nullptr);
  gst_object_unref(entry);
  return OutgoingScreen(pipeline, GST_ELEMENT(gst_object_ref(*sender)));
}

OutgoingScreen::OutgoingScreen(OutgoingScreen&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)),
      sender_(std::exchange(other.sender_, nullptr)),
      capture_(std::exchange(other.capture_, nullptr)) {}

OutgoingScreen& OutgoingScreen::operator=(OutgoingScreen&& other) noexcept {
  if (this != &other) {
    this->~OutgoingScreen();
    pipeline_ = std::exchange(other.pipeline_, nullptr);
    sender_ = std::exchange(other.sender_, nullptr);
    capture_ = std::exchange(other.capture_, nullptr);
  }
  return *this;
}

OutgoingScreen::~OutgoingScreen() {
  stop();
  if (sender_ != nullptr) gst_object_unref(sender_);
  sender_ = nullptr;
}

Status OutgoingScreen::start(GstElement* source) {
  gst_object_ref_sink(source);
  stop();
  auto converter = bin_of(screen_capture_chain());
  if (!converter) {
    gst_object_unref(source);
    return Error{converter.error()};
  }
  GstElement* capture = gst_bin_new("screen_capture");
  gst_bin_add_many(GST_BIN(capture), source, *converter, nullptr);
  gst_object_unref(source);  // the bin holds it now
  if (!gst_element_link(source, *converter)) {
    gst_object_unref(capture);
    return error("the capture does not give video the encoder can take");
  }
  GstPad* converted = gst_element_get_static_pad(*converter, "src");
  gst_element_add_pad(capture, gst_ghost_pad_new("src", converted));
  gst_object_unref(converted);

  gst_bin_add(GST_BIN(pipeline_), capture);
  GstPad* out = gst_element_get_static_pad(capture, "src");
  GstPad* in = gst_element_get_static_pad(sender_, "sink");
  const bool linked = gst_pad_link(out, in) == GST_PAD_LINK_OK;
  gst_object_unref(out);
  gst_object_unref(in);
  if (!linked) {
    gst_bin_remove(GST_BIN(pipeline_), capture);
    return error("the capture could not be joined to the call");
  }
  capture_ = capture;
  if (!gst_element_sync_state_with_parent(capture)) {
    stop();
    return error("the capture did not start");
  }
  return {};
}

void OutgoingScreen::stop() {
  if (capture_ == nullptr) return;
  GstElement* capture = std::exchange(capture_, nullptr);
  // Stopping first ends the capture's own thread; it never waits on the encoder (the queue before
  // it drops frames), so this returns promptly.
  gst_element_set_state(capture, GST_STATE_NULL);
  GstPad* out = gst_element_get_static_pad(capture, "src");
  GstPad* in = gst_pad_get_peer(out);
  if (in != nullptr) {
    gst_pad_unlink(out, in);
    gst_object_unref(in);
  }
  gst_object_unref(out);
  gst_bin_remove(GST_BIN(pipeline_), capture);
}

bool OutgoingScreen::owns(GstObject* object) const {
  return capture_ != nullptr && object != nullptr && gst_object_has_as_ancestor(object, GST_OBJECT(capture_));
}

}  // namespace kinlet::shell::rtc
