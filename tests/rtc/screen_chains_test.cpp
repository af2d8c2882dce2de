// The screen's media chains run for real: a source's frames go through the capture chain and the
// encoder as a share sends them, whatever rate the source announces.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/linux/rtc/media_chains.h"

namespace kinlet::shell::rtc {
namespace {

// Everything `sink` gives until its stream ends (or nothing comes for 5 s): how many buffers.
int drain(GstElement* sink) {
  int count = 0;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
    ++count;
    gst_sample_unref(sample);
  }
  return count;
}

struct Case {
  const char* name;
  const char* caps;  // what the source announces
  bool durations;    // whether its frames say how long they last
};

class ScreenChains : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Pushes 20 frames 50 ms apart through source → capture chain → encoder → appsink and counts what
// comes out; a chain that cannot take the source fails to start or aborts the process.
TEST_P(ScreenChains, TakeEverySourceRateToEncodedFrames) {
  const Case& c = GetParam();
  const std::string description = std::string("appsrc name=source is-live=true format=time caps=\"") +
                                  c.caps + "\" ! " + screen_capture_chain() + " ! " +
                                  screen_sender_chain(1234) + " ! appsink name=out sync=false";
  GError* failure = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &failure);
  ASSERT_NE(pipeline, nullptr) << (failure != nullptr ? failure->message : "");
  g_clear_error(&failure);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  constexpr int kFrames = 20;
  constexpr gsize kSize = 320 * 240 * 4;
  for (int i = 0; i < kFrames; ++i) {
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, kSize, nullptr);
    gst_buffer_memset(frame, 0, static_cast<guint8>(i * 10), kSize);
    GST_BUFFER_PTS(frame) = i * 50 * GST_MSECOND;
    GST_BUFFER_DURATION(frame) = c.durations ? 50 * GST_MSECOND : GST_CLOCK_TIME_NONE;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), frame), GST_FLOW_OK);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));
  const int packets = drain(out);
  EXPECT_GT(packets, 0) << "no RTP packets came out";
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  EXPECT_EQ(error, nullptr);
  if (error != nullptr) gst_message_unref(error);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(out);
  gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ScreenChains,
    ::testing::Values(
        // X11 capture: a fixed rate, frames with durations.
        Case{"fixed_rate", "video/x-raw,format=BGRx,width=320,height=240,framerate=10/1", true},
        // A desktop portal's PipeWire stream: a variable rate and frames without durations.
        Case{"variable_rate", "video/x-raw,format=BGRx,width=320,height=240,framerate=0/1", false},
        // Faster than the share sends.
        Case{"fast", "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A share starts long into a call: its first frame's time is the call's age. The capture chain must
// send what was captured from then on, not first fill the call's whole past with copies of that frame
// (a minute of call is 600 copies to convert and encode before the share shows anything current).
TEST(ScreenCaptureChain, AShareStartedLateSendsOnlyWhatItCaptured) {
  gst_init(nullptr, nullptr);
  const std::string description =
      "appsrc name=source is-live=true format=time "
      "caps=\"video/x-raw,format=BGRx,width=64,height=48,framerate=10/1\" ! " +
      screen_capture_chain() + " ! appsink name=out sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  constexpr int kFrames = 10;  // one second at the share's rate
  constexpr gsize kSize = 64 * 48 * 4;
  for (int i = 0; i < kFrames; ++i) {
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, kSize, nullptr);
    gst_buffer_memset(frame, 0, static_cast<guint8>(i), kSize);
    GST_BUFFER_PTS(frame) = 60 * GST_SECOND + i * 100 * GST_MSECOND;
    GST_BUFFER_DURATION(frame) = 100 * GST_MSECOND;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), frame), GST_FLOW_OK);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));
  const int frames = drain(out);
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, kFrames + 1);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(out);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace kinlet::shell::rtc
