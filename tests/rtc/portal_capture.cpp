// Captures one frame through the desktop portal's screen cast, as a call's screen share reads it, and
// writes it as a PNG; the Wayland share test reads the picture back.
//
//   kinlet_portal_capture available          prints "available" or "unavailable"
//   kinlet_portal_capture capture OUT.png    the portal's cast, one frame written to OUT.png; then
//                                            prints "captured WxH" (the portal's announced size)
//   kinlet_portal_capture watch OUT.png      the same, then waits until the desktop ends the cast and
//                                            prints "closed by the desktop"
//
// A failure prints "error: <the text a user would read>" on standard error and exits with 1.
#include <gst/gst.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "shell/linux/rtc/portal_screencast.h"

namespace {

using kinlet::shell::rtc::PortalScreenCast;

// Past this the program gives up: a hang is a failure the test must see, not wait out.
constexpr unsigned kDeadlineSeconds = 40;

struct Run {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string output;
  bool watch = false;
  int status = 1;
  std::unique_ptr<PortalScreenCast> cast;
  GstElement* pipeline = nullptr;
  unsigned bus_watch = 0;

  ~Run() {
    stop_pipeline();
    cast.reset();
    g_main_loop_unref(loop);
  }

  void quit(int exit_status, const std::string& message) {
    status = exit_status;
    std::fprintf(exit_status == 0 ? stdout : stderr, "%s\n", message.c_str());
    g_main_loop_quit(loop);
  }

  void stop_pipeline() {
    if (pipeline == nullptr) return;
    g_source_remove(bus_watch);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }

  void granted(std::unique_ptr<PortalScreenCast> granted_cast) {
    cast = std::move(granted_cast);
    cast->on_closed([this] {
      if (watch && pipeline == nullptr)
        quit(0, "closed by the desktop");
      else
        quit(1, "error: the desktop ended the cast before a frame arrived");
    });
    auto source = cast->make_source();
    if (!source) return quit(1, "error: " + source.error());
    const std::string tail =
        "queue leaky=downstream max-size-buffers=1 ! videoconvert ! pngenc snapshot=true ! "
        "filesink location=\"" +
        output + "\"";
    GError* error = nullptr;
    GstElement* writer = gst_parse_bin_from_description(tail.c_str(), TRUE, &error);
    if (writer == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      gst_object_unref(*source);
      return quit(1, "error: " + text);
    }
    pipeline = gst_pipeline_new("portal-capture");
    gst_bin_add_many(GST_BIN(pipeline), *source, writer, nullptr);
    gst_element_link(*source, writer);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    bus_watch = gst_bus_add_watch(bus, &Run::on_message, this);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }

  static gboolean on_message(GstBus*, GstMessage* message, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::string text = error->message;
      g_error_free(error);
      run->quit(1, "error: the stream failed: " + text);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      run->captured();
    }
    return G_SOURCE_CONTINUE;
  }

  void captured() {
    // The pipeline goes first (the cast's descriptor must outlive what reads it), from the main loop
    // rather than inside its own bus watch.
    g_idle_add(
        [](gpointer data) {
          auto* run = static_cast<Run*>(data);
          run->stop_pipeline();
          std::printf("captured %dx%d\n", run->cast->width(), run->cast->height());
          std::fflush(stdout);
          if (!run->watch) run->quit(0, "done");
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

int usage() {
  std::fprintf(stderr, "usage: kinlet_portal_capture available | capture OUT.png | watch OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc == 2 && std::string_view(argv[1]) == "available") {
    std::printf("%s\n", PortalScreenCast::available() ? "available" : "unavailable");
    return 0;
  }
  if (argc != 3) return usage();
  const std::string_view mode = argv[1];
  if (mode != "capture" && mode != "watch") return usage();

  Run run;
  run.output = argv[2];
  run.watch = mode == "watch";
  PortalScreenCast::start([&run](kinlet::Result<std::unique_ptr<PortalScreenCast>> cast) {
    if (!cast) return run.quit(1, "error: " + cast.error());
    run.granted(std::move(cast).value());
  });
  g_timeout_add_seconds(
      kDeadlineSeconds,
      [](gpointer data) {
        static_cast<Run*>(data)->quit(1, "error: no answer within the deadline");
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  return run.status;
}
