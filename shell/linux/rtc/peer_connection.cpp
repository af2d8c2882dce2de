#include "shell/linux/rtc/peer_connection.h"

#define GST_USE_UNSTABLE_API  // webrtcbin's library is marked unstable in 1.22
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "shell/linux/rtc/media_chains.h"
#include "shell/linux/rtc/media_devices.h"
#include "shell/linux/rtc/outgoing_screen.h"
#include "shell/linux/rtc/screen_viewer.h"
#include "shell/linux/rtc/sdp_lines.h"

namespace kinlet::shell::rtc {

using Json = nlohmann::json;

namespace {

const char* connection_state_name(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return "new";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return "connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return "disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return "closed";
  }
  return "new";
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// A bin from a launch description whose unlinked end pads become its ghost pads.
Result<GstElement*> make_bin(const std::string& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    std::string message = text_of(error);
    g_clear_error(&error);
    return kinlet::error("media chain could not be built (" + message + ")");
  }
  g_clear_error(&error);  // a missing optional property is only a warning
  return bin;
}

bool has_factory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

Result<GstWebRTCSessionDescription*> parse_description(const std::string& type, const std::string& sdp) {
  GstWebRTCSDPType sdp_type;
  if (type == "offer") {
    sdp_type = GST_WEBRTC_SDP_TYPE_OFFER;
  } else if (type == "answer") {
    sdp_type = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else {
    return error("unsupported description type: " + type);
  }
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  if (message == nullptr || gst_sdp_message_medias_len(message) == 0) {
    if (message != nullptr) gst_sdp_message_free(message);
    return error("the description is not valid SDP");
  }
  return gst_webrtc_session_description_new(sdp_type, message);
}

// Every call has the same three media sections, in this order, whatever each side has: the voice, the
// camera (received only, without one) and the screen (sent only while sharing). A share then starts
// and stops without a new offer, and each side knows the screen's section by its place.
constexpr unsigned kScreenMline = 2;

// The media section a pad of webrtcbin belongs to, if it says.
std::optional<unsigned> mline_of(GstPad* pad) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver") == nullptr) return std::nullopt;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return std::nullopt;
  guint mline = G_MAXUINT;
  g_object_get(transceiver, "mlineindex", &mline, nullptr);
  gst_object_unref(transceiver);
  if (mline == G_MAXUINT) return std::nullopt;
  return mline;
}

GstCaps* vp8_rtp_caps() {
  return gst_caps_from_string(("application/x-rtp,media=video,encoding-name=VP8,payload=" +
                               std::to_string(kVp8Payload) + ",clock-rate=90000," + kVideoFeedback)
                                  .c_str());
}

constexpr const char* kScreenRole = "kinlet-screen";

}  // namespace

struct PeerConnection::Impl {
  PeerConfig config;
  Notify notify;
  RunOnMain run_on_main;
  std::weak_ptr<PeerConnection> self;

  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* mute = nullptr;   // volume on the microphone chain
  GstElement* blank = nullptr;  // videobalance on the camera chain
  GstElement* echo_probe = nullptr;
  guint bus_watch = 0;
  guint silence_watch = 0;
  // The screen this side sends (set up with the media) and, while sharing, what it captures.
  std::optional<OutgoingScreen> screen;
  ShareWatch share_watch;
  guint share_check = 0;
  // The far side's screen: its newest frame and, once the page asks, the window that shows it.
  std::unique_ptr<ScreenViewer> viewer;
  ScreenFrame latest_screen;
  bool screen_frames_reported = false;
  // The newest decoded frame on its way to the main thread, and whether a hand-over is waiting there.
  std::mutex screen_mutex;
  ScreenFrame arrived_screen;
  std::atomic<bool> screen_posted{false};
  // When media from the far side last arrived (ms since the epoch; 0: none yet). A browser that
  // closes sends no BYE and ICE here has no consent checks: silence is how its leaving shows.
  std::atomic<long long> last_incoming_ms{0};
  // The far side's voice stream (0 until its first packet).
  std::atomic<guint> remote_voice_ssrc{0};
  // The far side's screen stream, as its description names it (0 when it does not).
  std::atomic<guint> remote_screen_ssrc{0};

  // Read by GStreamer threads (candidates), written on the main thread.
  mutable std::mutex sdp_mutex;
  std::string local_sdp;
  std::string remote_sdp;

  bool remote_set = false;
  std::vector<IceCandidate> pending_candidates;
  std::atomic<bool> ended{false};
  std::string last_state = "new";

  ~Impl() { teardown(); }

  void report(Json event) { notify(std::move(event)); }

  void report_state(const std::string& state) {
    if (state == last_state) return;
    last_state = state;
    report({{"type", "connectionstatechange"}, {"state", state}});
  }

  // Stops every thread of the pipeline; after this no callback of ours runs.
  void teardown() {
    if (pipeline == nullptr) return;
    viewer.reset();
    latest_screen.reset();
    if (bus_watch != 0) {
      g_source_remove(bus_watch);
      bus_watch = 0;
    }
    if (silence_watch != 0) {
      g_source_remove(silence_watch);
      silence_watch = 0;
    }
    g_signal_handlers_disconnect_by_data(webrtc, this);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (screen) screen->stop();
    screen.reset();
    end_share_watch();  // after the capture stopped: the watch may hold what it reads from
    if (echo_probe != nullptr) gst_object_unref(echo_probe);
    echo_probe = nullptr;
    gst_object_unref(webrtc);
    gst_object_unref(pipeline);
    pipeline = webrtc = mute = blank = nullptr;
  }

  // Ends the connection from inside (an error, the far side leaving): on the main thread.
  void end_later(std::string state) {
    run_on_main([weak = self, state = std::move(state)] {
      if (auto pc = weak.lock()) pc->close(state);
    });
  }

  std::string sdp_of(GstWebRTCSessionDescription* description) {
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string sdp = text != nullptr ? text : "";
    g_free(text);
    return sdp;
  }

  // --- signals (GStreamer threads) ----------------------------------------------------------------

  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (candidate == nullptr || candidate[0] == '\0') return;
    Json event = {{"type", "icecandidate"}};
    Json entry = {{"candidate", candidate},
                  {"sdpMLineIndex", mline},
                  {"sdpMid", nullptr},
                  {"usernameFragment", nullptr}};
    {
      std::lock_guard lock(impl->sdp_mutex);
      const auto sections = media_sections(impl->local_sdp);
      if (mline < sections.size()) {
        entry["sdpMid"] = sections[mline].mid;
        entry["usernameFragment"] = sections[mline].ice_ufrag;
      }
    }
    event["candidate"] = std::move(entry);
    impl->report(std::move(event));
  }

  static void on_connection_state(GObject* object, GParamSpec*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(object, "connection-state", &state, nullptr);
    const std::string name = connection_state_name(state);
    impl->run_on_main([weak = impl->self, name] {
      auto pc = weak.lock();
      if (!pc || pc->closed()) return;
      if (name == "failed" || name == "closed") {
        pc->close(name);
      } else {
        pc->impl_->report_state(name);
      }
    });
  }

  static void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* described = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(described, "media");
    const std::string kind = media != nullptr ? media : "";
    guint ssrc = 0;
    if (kind == "audio" && gst_structure_get_uint(described, "ssrc", &ssrc)) impl->remote_voice_ssrc = ssrc;
    gst_caps_unref(caps);
    if (kind != "audio" && kind != "video") return;

    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer d) {
          static_cast<Impl*>(d)->last_incoming_ms = now_ms();
          return GST_PAD_PROBE_OK;
        },
        impl, nullptr);
    const bool screen = kind == "video" && mline_of(pad) == kScreenMline;
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    if (screen) g_object_set_data(G_OBJECT(decoder), kScreenRole, GINT_TO_POINTER(1));
    g_signal_connect(decoder, "element-added", G_CALLBACK(on_decoder_element), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(on_decoded_pad), impl);
    gst_bin_add(GST_BIN(impl->pipeline), decoder);
    gst_element_sync_state_with_parent(decoder);
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    const bool linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sink);
    if (!linked) {
      impl->end_later("failed");
      return;
    }
    // The screen reaches the page as its own news once frames arrive, not as the camera's track.
    if (!screen) impl->report({{"type", "track"}, {"kind", kind}});
  }

  // Video joins mid-stream (a share starts whenever the sharer likes, packets get lost): the
  // depayloader waits for a key frame and asks the sender for one, instead of decoding garbage.
  static void on_decoder_element(GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "rtpvp8depay") != 0) return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "request-keyframe") != nullptr)
      g_object_set(element, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
  }

  static void on_decoded_pad(GstElement* decoder, GstPad* pad, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const bool screen = g_object_get_data(G_OBJECT(decoder), kScreenRole) != nullptr;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    Result<GstElement*> tail = kinlet::error("");
    if (name == "audio/x-raw") {
      // The echo canceller needs to hear what is played: the far side's audio passes its probe.
      tail = make_bin(played_audio_chain(impl->echo_probe != nullptr));
    } else if (name == "video/x-raw") {
      tail = make_bin(screen ? shown_screen_chain() : shown_video_chain());
    } else {
      return;
    }
    if (!tail) {
      impl->end_later("failed");
      return;
    }
    GstElement* bin = *tail;
    gst_bin_add(GST_BIN(impl->pipeline), bin);
    if (name == "audio/x-raw" && impl->echo_probe != nullptr) {
      GstElement* speaker = gst_element_factory_make("pulsesink", "speaker");
      g_object_set(speaker, "async", FALSE, nullptr);
      gst_bin_add(GST_BIN(impl->pipeline), speaker);
      gst_element_link_many(bin, impl->echo_probe, speaker, nullptr);
      gst_element_sync_state_with_parent(speaker);
    }
    if (name == "video/x-raw" && screen) impl->watch_screen(bin);
    if (name == "video/x-raw" && !screen) impl->watch_frames(bin, "remote_frames", "remote");
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) impl->end_later("failed");
    gst_object_unref(sink);
  }

  // Each JPEG frame of `appsink_name` inside `bin` is reported as a "frame" event of `source`.
  void watch_frames(GstElement* bin, const char* appsink_name, const char* source) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), appsink_name);
    if (sink == nullptr) return;
    struct Ctx {
      Impl* impl;
      std::string source;
    };
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
      auto* ctx = static_cast<Ctx*>(data);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (sample == nullptr) return GST_FLOW_OK;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gchar* encoded = g_base64_encode(map.data, map.size);
        ctx->impl->report({{"type", "frame"}, {"source", ctx->source}, {"jpeg", encoded}, {"at", now_ms()}});
        g_free(encoded);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Ctx{this, source},
                               [](gpointer data) { delete static_cast<Ctx*>(data); });
    gst_object_unref(sink);
  }

  // The far side's screen goes to the viewer (open or not), never through the page.
  void watch_screen(GstElement* bin) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "screen_frames");
    if (sink == nullptr) return;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
      auto* impl = static_cast<Impl*>(data);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (sample == nullptr) return GST_FLOW_OK;
      ScreenFrame frame = frame_of_sample(sample);
      gst_sample_unref(sample);
      if (!frame) return GST_FLOW_OK;
      {
        std::lock_guard lock(impl->screen_mutex);
        impl->arrived_screen = std::move(frame);
      }
      // One hand-over waits on the main thread at most: a busy main thread skips frames rather than
      // falling ever further behind the sharer.
      if (impl->screen_posted.exchange(true)) return GST_FLOW_OK;
      impl->run_on_main([weak = impl->self] {
        auto pc = weak.lock();
        if (!pc || pc->closed()) return;
        auto& state = *pc->impl_;
        state.screen_posted = false;
        ScreenFrame shown;
        {
          std::lock_guard lock(state.screen_mutex);
          shown = std::move(state.arrived_screen);
        }
        if (!shown) return;
        state.latest_screen = shown;
        if (state.viewer) state.viewer->show_frame(shown);
        if (!state.screen_frames_reported) {
          state.screen_frames_reported = true;
          state.report({{"type", "screen"},
                        {"state", "frames"},
                        {"width", cairo_image_surface_get_width(shown.get())},
                        {"height", cairo_image_surface_get_height(shown.get())}});
        }
      });
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
  }

  // Without a camera this side still receives the far side's, in the camera's place: a pad of its
  // own that never carries data, set to receive only. (A bare transceiver would be taken by the
  // screen's pad, moving the screen into the camera's place.)
  void hold_camera_place() {
    GstElement* place = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = vp8_rtp_caps();
    g_object_set(place, "caps", caps, nullptr);
    gst_bin_add(GST_BIN(pipeline), place);
    GstPad* out = gst_element_get_static_pad(place, "src");
    GstPad* in = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (in != nullptr && gst_pad_link(out, in) == GST_PAD_LINK_OK) {
      GstWebRTCRTPTransceiver* transceiver = nullptr;
      g_object_get(in, "transceiver", &transceiver, nullptr);
      if (transceiver != nullptr) {
        // The pad carries no caps of its own (nothing flows through it): the codec is said outright.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                     "codec-preferences", caps, nullptr);
        gst_object_unref(transceiver);
      }
    }
    gst_caps_unref(caps);
    gst_object_unref(out);
    if (in != nullptr) gst_object_unref(in);
    gst_element_sync_state_with_parent(place);
  }

  // A share ends by itself when its window goes or its capture fails; the call goes on.
  void end_share(std::string reason) {  // a copy: ending the watch clears where it may come from
    if (!screen || !screen->sharing()) return;
    screen->stop();
    end_share_watch();
    report({{"type", "share_ended"}, {"reason", std::move(reason)}});
  }

  void end_share_watch() {
    if (share_check != 0) g_source_remove(share_check);
    share_check = 0;
    share_watch = {};
  }

  static gboolean on_share_check(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto& watch = impl->share_watch;
    if (watch.still_there && !watch.still_there()) {
      impl->share_check = 0;
      impl->end_share(watch.gone_reason);
      return G_SOURCE_REMOVE;
    }
    // A capture keeps the size it started with; a new one takes the new size, and the far side's
    // stream goes on without a word between the two.
    if (watch.changed && watch.recapture && watch.changed()) {
      auto source = watch.recapture();
      Status restarted = source ? impl->screen->start(*source) : Status(Error{source.error()});
      if (!restarted) {
        std::fprintf(stderr, "[Rtc] the share could not follow a new size: %s\n", restarted.error().c_str());
        impl->share_check = 0;
        impl->end_share("The screen could not be captured any more.");
        return G_SOURCE_REMOVE;
      }
    }
    return G_SOURCE_CONTINUE;
  }

  // The far side's RTCP BYE (a peer that says it hung up) ends the call; ICE alone would keep
  // reporting "connected". Peers that leave without a word are caught by the silence check.
  void watch_remote_end() {
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(element);
      if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0) {
        g_signal_connect(element, "on-bye-ssrc", G_CALLBACK(on_remote_bye), this);
        g_signal_connect(element, "new-jitterbuffer", G_CALLBACK(on_new_jitterbuffer), this);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
  }

  // A receiver that cannot keep up (a full-screen share decoding on a busy machine) drops what is
  // older than the buffer's latency instead of queueing without end: the picture stays current, and
  // the depayloader asks for a key frame to go on from.
  static void on_new_jitterbuffer(GstElement*, GstElement* jitterbuffer, guint, guint ssrc, gpointer data) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterbuffer), "drop-on-latency") != nullptr)
      g_object_set(jitterbuffer, "drop-on-latency", TRUE, nullptr);
    if (ssrc != 0 && ssrc == static_cast<Impl*>(data)->remote_screen_ssrc.load())
      leave_out_of_lip_sync(jitterbuffer);
  }

  // Lip sync lines up the streams of one sender by their reports: with a screen among them, the voice
  // was held back by as much as the screen's encoding and decoding take (half a second here), and a
  // screen needs no lining up with anyone's lips. The screen's reports are kept from the bin's lip sync:
  // its own handler goes, whenever the bin connected it, and one that stops the signal comes first.
  static void leave_out_of_lip_sync(GstElement* jitterbuffer) {
    const guint handle_sync = g_signal_lookup("handle-sync", G_OBJECT_TYPE(jitterbuffer));
    if (handle_sync == 0) return;
    g_signal_handlers_disconnect_matched(jitterbuffer, G_SIGNAL_MATCH_ID, handle_sync, 0, nullptr, nullptr,
                                         nullptr);
    g_signal_connect(jitterbuffer, "handle-sync", G_CALLBACK(+[](GstElement* self, GstStructure*, gpointer) {
                       g_signal_stop_emission_by_name(self, "handle-sync");
                     }),
                     nullptr);
  }

  // Only the voice's BYE ends the call: a share's stream may end on its own while the call goes on.
  static void on_remote_bye(GstElement*, guint, guint ssrc, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const guint voice = impl->remote_voice_ssrc.load();
    if (voice == 0 || voice == ssrc) impl->end_later("closed");
  }

  // Once media has flowed, a far side silent for this long is gone (muted audio and disabled
  // video still send packets).
  static constexpr long long kSilenceLimitMs = 4000;

  static gboolean on_silence_check(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const long long last = impl->last_incoming_ms.load();
    if (last != 0 && now_ms() - last > kSilenceLimitMs) {
      impl->silence_watch = 0;
      impl->end_later("failed");
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Chains join a running pipeline (capture, then what arrives): its latency must follow them,
    // or RTP packets carry no running time and the far side's frames never play.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY)
      gst_bin_recalculate_latency(GST_BIN(impl->pipeline));
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GstObject* from = GST_MESSAGE_SRC(message);
      // A capture taken away already, or one that failed: the share ends, the call does not.
      if (from != nullptr && !gst_object_has_as_ancestor(from, GST_OBJECT(impl->pipeline)))
        return G_SOURCE_CONTINUE;
      if (impl->screen && impl->screen->owns(from)) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "[Rtc] screen capture ended: %s\n", text_of(failure).c_str());
        g_clear_error(&failure);
        // A window that closed takes its capture down with it: say which happened.
        const bool gone = impl->share_watch.still_there && !impl->share_watch.still_there();
        impl->end_share(gone ? impl->share_watch.gone_reason : "The screen could not be captured any more.");
        return G_SOURCE_CONTINUE;
      }
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::fprintf(stderr, "[Rtc] pipeline error from %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                   text_of(error).c_str());
      g_clear_error(&error);
      impl->end_later("failed");
    }
    return G_SOURCE_CONTINUE;
  }

  // --- promises ---------------------------------------------------------------------------------

  // Runs `on_reply` with webrtcbin's reply (or its error) on the main thread, if the connection
  // still exists then.
  void await(const char* signal, GstWebRTCSessionDescription* description,
             std::function<void(Result<const GstStructure*>)> on_reply) {
    struct Ctx {
      std::weak_ptr<PeerConnection> pc;
      RunOnMain run_on_main;
      std::function<void(Result<const GstStructure*>)> on_reply;
    };
    auto* ctx = new Ctx{self, run_on_main, std::move(on_reply)};
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          const GstStructure* reply =
              gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(p) : nullptr;
          GstStructure* copy = reply != nullptr ? gst_structure_copy(reply) : nullptr;
          c->run_on_main([pc = c->pc, on_reply = c->on_reply, copy] {
            std::unique_ptr<GstStructure, decltype(&gst_structure_free)> held(copy, gst_structure_free);
            const auto alive = pc.lock();
            if (!alive || alive->closed()) {
              on_reply(kinlet::error("the peer connection is closed"));
              return;
            }
            GError* error = nullptr;
            if (copy != nullptr && gst_structure_has_field(copy, "error")) {
              gst_structure_get(copy, "error", G_TYPE_ERROR, &error, nullptr);
              std::string message = text_of(error);
              g_clear_error(&error);
              on_reply(kinlet::error(message));
              return;
            }
            on_reply(static_cast<const GstStructure*>(copy));
          });
        },
        ctx, [](gpointer data) { delete static_cast<Ctx*>(data); });
    if (description != nullptr) {
      g_signal_emit_by_name(webrtc, signal, description, promise);
    } else {
      g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    }
    gst_promise_unref(promise);
  }

  void create(const char* signal, const char* field, SdpDone done) {
    await(signal, nullptr, [this, field, done = std::move(done)](Result<const GstStructure*> reply) {
      if (!reply) return done(kinlet::error(reply.error()));
      GstWebRTCSessionDescription* description = nullptr;
      if (*reply == nullptr ||
          !gst_structure_get(*reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
          description == nullptr) {
        return done(kinlet::error(std::string("no ") + field + " was produced"));
      }
      std::string sdp = sdp_of(description);
      gst_webrtc_session_description_free(description);
      done(std::move(sdp));
    });
  }

  void set_description(bool local, const std::string& type, const std::string& sdp, StepDone done) {
    auto description = parse_description(type, sdp);
    if (!description) return done(Error{description.error()});
    {
      std::lock_guard lock(sdp_mutex);
      (local ? local_sdp : remote_sdp) = sdp;
    }
    if (!local) {
      const auto sections = media_sections(sdp);
      if (sections.size() > kScreenMline && sections[kScreenMline].ssrc)
        remote_screen_ssrc = *sections[kScreenMline].ssrc;
    }
    await(local ? "set-local-description" : "set-remote-description", *description,
          [weak = self, local, done = std::move(done)](Result<const GstStructure*> reply) {
            auto pc = weak.lock();
            if (!reply || !pc) return done(Error{reply ? "the peer connection is closed" : reply.error()});
            if (!local) {
              // Candidates that came early go in now, in the order they came.
              auto& impl = *pc->impl_;
              impl.remote_set = true;
              for (const auto& waiting : impl.pending_candidates) (void)impl.apply_candidate(waiting);
              impl.pending_candidates.clear();
            }
            done({});
          });
    gst_webrtc_session_description_free(*description);
  }

  Status apply_candidate(const IceCandidate& candidate) {
    std::optional<unsigned> index = candidate.sdp_mline_index;
    if (!index && candidate.sdp_mid) {
      std::lock_guard lock(sdp_mutex);
      index = mline_index_of_mid(remote_sdp, *candidate.sdp_mid);
    }
    if (!index) return kinlet::error("the candidate names no media section of the remote description");
    if (candidate.candidate.empty()) return {};  // the end of candidates: nothing to add
    g_signal_emit_by_name(webrtc, "add-ice-candidate", *index, candidate.candidate.c_str());
    return {};
  }
};

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() = default;

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(PeerConfig config, Notify notify,
                                                               RunOnMain run_on_main) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->notify = std::move(notify);
  impl->run_on_main = std::move(run_on_main);
  impl->pipeline = gst_pipeline_new(nullptr);
  impl->webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (impl->webrtc == nullptr) {
    gst_object_unref(impl->pipeline);
    impl->pipeline = nullptr;
    return kinlet::error("WebRTC is not available (GStreamer's webrtcbin is missing)");
  }
  gst_object_ref(impl->webrtc);
  gst_bin_add(GST_BIN(impl->pipeline), impl->webrtc);
  // One transport for all media and RTCP on the RTP port, as browsers send and expect.
  gst_util_set_object_arg(G_OBJECT(impl->webrtc), "bundle-policy", "max-bundle");
  if (impl->config.ice.stun)
    g_object_set(impl->webrtc, "stun-server", impl->config.ice.stun->c_str(), nullptr);
  for (const auto& turn : impl->config.ice.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(impl->webrtc, "add-turn-server", turn.c_str(), &added);
    // The other relays (and the direct paths) may still connect the call.
    if (!added) std::fprintf(stderr, "[Rtc] a relay server address was refused; left out\n");
  }
  if (impl->config.relay_only) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(impl->webrtc, "ice-agent", &ice, nullptr);
    if (ice != nullptr) {
      gst_webrtc_ice_set_force_relay(ice, TRUE);
      gst_object_unref(ice);
    }
  }
  g_signal_connect(impl->webrtc, "on-ice-candidate", G_CALLBACK(Impl::on_ice_candidate), impl.get());
  g_signal_connect(impl->webrtc, "notify::connection-state", G_CALLBACK(Impl::on_connection_state),
                   impl.get());
  g_signal_connect(impl->webrtc, "pad-added", G_CALLBACK(Impl::on_incoming_pad), impl.get());
  impl->watch_remote_end();

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(impl->pipeline));
  impl->bus_watch = gst_bus_add_watch(bus, Impl::on_bus_message, impl.get());
  impl->silence_watch = g_timeout_add(500, Impl::on_silence_check, impl.get());
  gst_object_unref(bus);
  if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return kinlet::error("the call pipeline did not start");
  }
  auto pc = std::shared_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
  pc->impl_->self = pc;
  return pc;
}

Result<LocalMedia> PeerConnection::acquire_media(const MediaRequest& request, CameraChoice camera) {
  auto& impl = *impl_;
  if (closed()) return error("the peer connection is closed");
  if (impl.mute != nullptr) return error("local media is already acquired");
  auto microphone = find_microphone();
  if (!microphone) return Error{microphone.error()};

  std::optional<VoiceProcessing> processing;
  if (request.audio_processing && has_factory("webrtcdsp")) {
    impl.echo_probe = gst_element_factory_make("webrtcechoprobe", impl.config.echo_probe_id.c_str());
    if (impl.echo_probe != nullptr) {
      gst_object_ref(impl.echo_probe);
      gst_bin_add(GST_BIN(impl.pipeline), impl.echo_probe);
      gst_element_sync_state_with_parent(impl.echo_probe);
    }
    processing =
        VoiceProcessing{.probe_name = impl.config.echo_probe_id, .echo_cancel = impl.echo_probe != nullptr};
  }
  auto audio_bin = make_bin(microphone_chain(processing, g_random_int_range(1, G_MAXINT32)));
  if (!audio_bin) {
    gst_object_unref(*microphone);
    return Error{audio_bin.error()};
  }

  GstElement* camera_source = nullptr;
  if (request.video) {
    if (camera == CameraChoice::TestPattern) {
      camera_source = gst_element_factory_make("videotestsrc", nullptr);
      if (camera_source != nullptr)
        g_object_set(camera_source, "is-live", TRUE, "pattern", 18 /* ball */, nullptr);
    } else if (camera == CameraChoice::FirstDevice) {
      camera_source = find_camera();
    }
  }
  GstElement* video_bin = nullptr;
  if (camera_source != nullptr) {
    auto made = make_bin(
        camera_chain(request.width, request.height, request.frame_rate, g_random_int_range(1, G_MAXINT32)));
    if (made) {
      video_bin = *made;
    } else {
      gst_object_unref(camera_source);
      camera_source = nullptr;
    }
  }

  // Microphone first: its m-line comes first, as a browser's audio track added first would.
  auto add_chain = [&](GstElement* source, GstElement* bin) {
    gst_bin_add_many(GST_BIN(impl.pipeline), source, bin, nullptr);
    gst_element_link(source, bin);
    GstPad* out = gst_element_get_static_pad(bin, "src");
    GstPad* in = gst_element_request_pad_simple(impl.webrtc, "sink_%u");
    gst_pad_link(out, in);
    gst_object_unref(out);
    gst_object_unref(in);
    gst_element_sync_state_with_parent(bin);
    gst_element_sync_state_with_parent(source);
  };
  add_chain(*microphone, *audio_bin);
  impl.mute = gst_bin_get_by_name(GST_BIN(*audio_bin), "mute");
  gst_object_unref(impl.mute);  // the pipeline keeps it alive
  if (video_bin != nullptr) {
    add_chain(camera_source, video_bin);
    impl.blank = gst_bin_get_by_name(GST_BIN(video_bin), "blank");
    gst_object_unref(impl.blank);
    impl.watch_frames(video_bin, "local_frames", "local");
  } else {
    impl.hold_camera_place();
  }
  auto screen = OutgoingScreen::attach(impl.pipeline, impl.webrtc);
  if (screen) {
    impl.screen = std::move(*screen);
  } else {
    std::fprintf(stderr, "[Rtc] %s; this call cannot share a screen\n", screen.error().c_str());
  }
  return LocalMedia{true, video_bin != nullptr};
}

void PeerConnection::create_offer(SdpDone done) {
  if (closed()) return done(error("the peer connection is closed"));
  impl_->create("create-offer", "offer", std::move(done));
}

void PeerConnection::create_answer(SdpDone done) {
  if (closed()) return done(error("the peer connection is closed"));
  if (!impl_->remote_set) return done(error("an answer needs the remote offer first"));
  impl_->create("create-answer", "answer", std::move(done));
}

void PeerConnection::set_local_description(const std::string& type, const std::string& sdp, StepDone done) {
  if (closed()) return done(error("the peer connection is closed"));
  impl_->set_description(true, type, sdp, std::move(done));
}

void PeerConnection::set_remote_description(const std::string& type, const std::string& sdp, StepDone done) {
  if (closed()) return done(error("the peer connection is closed"));
  impl_->set_description(false, type, sdp, std::move(done));
}

Status PeerConnection::add_ice_candidate(const IceCandidate& candidate) {
  if (closed()) return error("the peer connection is closed");
  if (!candidate.sdp_mid && !candidate.sdp_mline_index)
    return error("a candidate needs sdpMid or sdpMLineIndex");
  if (!impl_->remote_set) {
    impl_->pending_candidates.push_back(candidate);
    return {};
  }
  return impl_->apply_candidate(candidate);
}

Status PeerConnection::set_enabled(const std::string& kind, bool enabled) {
  if (closed()) return error("the peer connection is closed");
  if (kind == "audio") {
    if (impl_->mute != nullptr) g_object_set(impl_->mute, "mute", enabled ? FALSE : TRUE, nullptr);
  } else if (kind == "video") {
    // Contrast and saturation at zero make every pixel black; at one the element passes through.
    if (impl_->blank != nullptr) {
      g_object_set(impl_->blank, "contrast", enabled ? 1.0 : 0.0, "saturation", enabled ? 1.0 : 0.0, nullptr);
    }
  } else {
    return error("unknown track kind: " + kind);
  }
  return {};
}

Status PeerConnection::start_share(GstElement* source, ShareWatch watch) {
  auto& impl = *impl_;
  if (closed() || !impl.screen) {
    if (source != nullptr) gst_object_unref(gst_object_ref_sink(source));
    return error(closed() ? "the peer connection is closed" : "this call cannot share a screen");
  }
  // The running capture stops before what it reads from (its watch's portal cast) is let go.
  impl.screen->stop();
  impl.end_share_watch();
  if (Status started = impl.screen->start(source); !started) return started;
  impl.share_watch = std::move(watch);
  if (impl.share_watch.still_there || impl.share_watch.changed)
    impl.share_check = g_timeout_add(500, Impl::on_share_check, &impl);
  return {};
}

void PeerConnection::stop_share() {
  if (closed() || !impl_->screen) return;
  impl_->screen->stop();
  impl_->end_share_watch();
}

void PeerConnection::share_ended_by(const void* keeps, const std::string& reason) {
  if (closed() || keeps == nullptr || impl_->share_watch.keeps.get() != keeps) return;
  impl_->end_share(reason);
}

bool PeerConnection::sharing() const {
  return !closed() && impl_->screen && impl_->screen->sharing();
}

Status PeerConnection::show_remote_screen(const std::string& title) {
  auto& impl = *impl_;
  if (closed()) return error("the peer connection is closed");
  if (!impl.viewer) {
    impl.viewer = std::make_unique<ScreenViewer>();
    if (impl.latest_screen) impl.viewer->show_frame(impl.latest_screen);
  }
  impl.viewer->set_title(title);
  impl.viewer->present();
  return {};
}

void PeerConnection::hide_remote_screen() {
  // The next share starts from its own first frame, not this one's last.
  impl_->viewer.reset();
  impl_->latest_screen.reset();
  impl_->screen_frames_reported = false;
}

void PeerConnection::close(const std::string& state) {
  if (impl_->ended.exchange(true)) return;
  impl_->teardown();
  if (!state.empty()) impl_->report_state(state);
}

bool PeerConnection::closed() const {
  return impl_->ended.load();
}

}  // namespace kinlet::shell::rtc
