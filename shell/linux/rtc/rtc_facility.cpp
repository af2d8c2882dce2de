#include "shell/linux/rtc/rtc_facility.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <thread>

#include "shell/linux/rtc/peer_connection.h"
#include "shell/linux/rtc/portal_screencast.h"
#include "shell/linux/rtc/share_sources.h"

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;
using rtc::PeerConnection;

// Whether `object` holds `key` as text, or as a flag. (Reading a missing key through a const object
// is undefined, so every field the page may leave out is looked for first.)
bool has_text(const Json& object, const char* key) {
  return object.contains(key) && object.at(key).is_string();
}
bool has_flag(const Json& object, const char* key) {
  return object.contains(key) && object.at(key).is_boolean();
}

std::string error_text(std::string_view operation, std::string_view message) {
  return Json("rtc." + std::string(operation) + ": " + std::string(message)).dump();
}

// On a Wayland session the desktop portal shares the screen, even for an app drawn through XWayland
// (whose X11 capture would see only other XWayland windows); X11 sessions capture directly.
bool shares_through_portal() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const bool wayland_session = (wayland != nullptr && wayland[0] != '\0') ||
                               (session != nullptr && std::string_view(session) == "wayland");
  if (!wayland_session && rtc::x11_capture_available()) return false;
  return rtc::PortalScreenCast::available() || !rtc::x11_capture_available();
}

rtc::CameraChoice camera_choice_from_env() {
  const char* value = std::getenv("QUARN_RTC_CAMERA");
  const std::string choice = value != nullptr ? value : "";
  if (choice == "none") return rtc::CameraChoice::None;
  if (choice == "test") return rtc::CameraChoice::TestPattern;
  return rtc::CameraChoice::FirstDevice;
}

// The page's `iceServers`. A list that is not a list is the page's mistake and refused; one entry
// that cannot be read is left out with the reason in `skipped`, as a bad URL is.
Result<std::vector<rtc::IceServerEntry>> ice_entries(const Json& list, std::vector<std::string>& skipped) {
  std::vector<rtc::IceServerEntry> entries;
  if (list.is_null()) return entries;
  if (!list.is_array()) return error("`iceServers` must be a list");
  for (const auto& item : list) {
    if (!item.is_object()) {
      skipped.emplace_back("an ICE server that is not an object");
      continue;
    }
    rtc::IceServerEntry entry;
    const Json& urls = item.contains("urls") ? item["urls"] : Json();
    if (urls.is_string()) {
      entry.urls.push_back(urls.get<std::string>());
    } else if (urls.is_array()) {
      for (const auto& url : urls) {
        if (url.is_string()) {
          entry.urls.push_back(url.get<std::string>());
        } else {
          skipped.emplace_back("an ICE server URL that is not text");
        }
      }
    } else {
      skipped.emplace_back("an ICE server without `urls`");
      continue;
    }
    if (item.contains("username") && item["username"].is_string()) entry.username = item["username"];
    if (item.contains("credential") && item["credential"].is_string()) entry.credential = item["credential"];
    entries.push_back(std::move(entry));
  }
  return entries;
}

class RtcFacility final : public Facility {
 public:
  explicit RtcFacility(rtc::CameraChoice camera) : camera_(camera) {}
  ~RtcFacility() override { close_all(); }

  std::string_view name() const override { return "rtc"; }

  Status install(Shell& shell) override {
    shell_ = &shell;
    return {};
  }

  // A new page knows nothing of the old page's calls: end them so no pipeline or device lingers.
  void page_loaded() override { close_all(); }

  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    const Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object()) return reply(false, error_text(operation, "arguments must be an object"));
    if (operation == "create") return create(args, reply);
    if (operation == "list") return list(reply);
    if (operation == "share_sources") return share_sources(reply);
    const auto operations = peer_operations();
    const auto row = std::find_if(operations.begin(), operations.end(), [&](const PeerOperation& candidate) {
      return candidate.name == operation;
    });
    if (row == operations.end()) return reply(false, error_text(operation, "not an rtc operation"));
    const std::string id = args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : "";
    auto found = connections_.find(id);
    if (found == connections_.end()) return reply(false, error_text(operation, "no such peer connection"));
    (this->*row->run)(found->second, args, Replies{std::string(operation), std::move(reply)});
  }

 private:
  // How an operation on one connection answers: its own errors, descriptions and completed steps.
  struct Replies {
    std::string operation;
    ReplyFn reply;

    void fail(std::string_view message) const { reply(false, error_text(operation, message)); }
    void done(const Status& status) const {
      if (!status) return fail(status.error());
      reply(true, "null");
    }
    std::function<void(Status)> step() const {
      return [replies = *this](Status status) { replies.done(status); };
    }
    std::function<void(Result<std::string>)> description(const char* type) const {
      return [replies = *this, type](Result<std::string> sdp) {
        if (!sdp) return replies.fail(sdp.error());
        replies.reply(true, Json{{"type", type}, {"sdp", *sdp}}.dump());
      };
    }
  };

  using Connection = std::shared_ptr<PeerConnection>;
  struct PeerOperation {
    std::string_view name;
    void (RtcFacility::*run)(const Connection& pc, const Json& args, const Replies& replies);
  };

  // The operations on one connection, found by its `id`.
  static std::span<const PeerOperation> peer_operations() {
    static constexpr PeerOperation kOperations[] = {
        {"acquire_media", &RtcFacility::acquire_media},
        {"create_offer", &RtcFacility::create_offer},
        {"create_answer", &RtcFacility::create_answer},
        {"set_local_description", &RtcFacility::set_local_description},
        {"set_remote_description", &RtcFacility::set_remote_description},
        {"add_ice_candidate", &RtcFacility::add_ice_candidate},
        {"set_enabled", &RtcFacility::set_enabled},
        {"close", &RtcFacility::close},
        {"start_share", &RtcFacility::start_share},
        {"stop_share", &RtcFacility::stop_share},
        {"show_remote_screen", &RtcFacility::show_remote_screen},
        {"hide_remote_screen", &RtcFacility::hide_remote_screen},
    };
    return kOperations;
  }

  void list(const ReplyFn& reply) const {
    Json ids = Json::array();
    for (const auto& [id, pc] : connections_) {
      if (!pc->closed()) ids.push_back(id);
    }
    reply(true, ids.dump());
  }

  void acquire_media(const Connection& pc, const Json& args, const Replies& replies) {
    rtc::MediaRequest request;
    request.video = args.value("video", true);
    if (args.contains("width") && args["width"].is_number_integer()) request.width = args["width"];
    if (args.contains("height") && args["height"].is_number_integer()) request.height = args["height"];
    if (args.contains("frameRate") && args["frameRate"].is_number_integer())
      request.frame_rate = args["frameRate"];
    request.audio_processing = args.value("audioProcessing", true);
    auto media = pc->acquire_media(request, camera_);
    if (!media) return replies.fail(media.error());
    replies.reply(true, Json{{"audio", media->audio}, {"video", media->video}}.dump());
  }

  void create_offer(const Connection& pc, const Json&, const Replies& replies) {
    pc->create_offer(replies.description("offer"));
  }

  void create_answer(const Connection& pc, const Json&, const Replies& replies) {
    pc->create_answer(replies.description("answer"));
  }

  static bool holds_description(const Json& args, const Replies& replies) {
    if (has_text(args, "type") && has_text(args, "sdp")) return true;
    replies.fail("a description needs `type` and `sdp` text");
    return false;
  }

  void set_local_description(const Connection& pc, const Json& args, const Replies& replies) {
    if (holds_description(args, replies))
      pc->set_local_description(args.value("type", std::string()), args.value("sdp", std::string()),
                                replies.step());
  }

  void set_remote_description(const Connection& pc, const Json& args, const Replies& replies) {
    if (holds_description(args, replies))
      pc->set_remote_description(args.value("type", std::string()), args.value("sdp", std::string()),
                                 replies.step());
  }

  void add_ice_candidate(const Connection& pc, const Json& args, const Replies& replies) {
    const Json& c = args.contains("candidate") ? args["candidate"] : Json();
    if (!c.is_object() || !has_text(c, "candidate")) {
      return replies.fail("`candidate` must be an ICE candidate object");
    }
    rtc::IceCandidate candidate{c["candidate"].get<std::string>(), std::nullopt, std::nullopt};
    if (c.contains("sdpMid") && c["sdpMid"].is_string()) candidate.sdp_mid = c["sdpMid"].get<std::string>();
    if (c.contains("sdpMLineIndex") && c["sdpMLineIndex"].is_number_unsigned()) {
      candidate.sdp_mline_index = c["sdpMLineIndex"].get<unsigned>();
    }
    replies.done(pc->add_ice_candidate(candidate));
  }

  void set_enabled(const Connection& pc, const Json& args, const Replies& replies) {
    if (!has_text(args, "kind") || !has_flag(args, "enabled")) {
      return replies.fail("needs `kind` and a flag `enabled`");
    }
    replies.done(pc->set_enabled(args.value("kind", std::string()), args.value("enabled", false)));
  }

  void close(const Connection& pc, const Json& args, const Replies& replies) {
    const Connection closing = pc;  // `pc` refers into the map entry erased here
    connections_.erase(args["id"].get<std::string>());
    closing->close("");  // closing from this side reports no state, as a browser's close() does
    replies.reply(true, "null");
  }

  // What can be shared, read when the user opens the picker: nothing is captured before that.
  static void share_sources(const ReplyFn& reply) {
    // Without X11 the desktop's own dialog picks (the portal): the page shows no picker.
    if (shares_through_portal()) return reply(true, "null");
    auto sources = rtc::list_share_sources();
    if (!sources) return reply(false, error_text("share_sources", sources.error()));
    Json list = Json::array();
    for (const auto& source : *sources) {
      list.push_back({{"id", source.id},
                      {"kind", source.kind},
                      {"title", source.title},
                      {"thumbnail", source.thumbnail.empty() ? Json() : Json(source.thumbnail)},
                      {"width", source.width},
                      {"height", source.height}});
    }
    reply(true, list.dump());
  }

  void start_share(const Connection& pc, const Json& args, const Replies& replies) {
    if (shares_through_portal()) return start_portal_share(pc, replies);
    if (!has_text(args, "source")) return replies.fail("needs the `source` to share");
    const std::string source_id = args["source"].get<std::string>();
    auto capture = rtc::make_x11_capture(source_id);
    if (!capture) return replies.fail(capture.error());
    rtc::ShareWatch watch;
    if (source_id != "screen") {
      watch.still_there = [source_id] { return rtc::share_source_exists(source_id); };
      watch.gone_reason = "The shared window was closed.";
    }
    watch.changed = [source_id, size = rtc::share_source_size(source_id)]() mutable {
      const auto now = rtc::share_source_size(source_id);
      if (!now || now == size) return false;
      size = now;
      return true;
    };
    watch.recapture = [source_id] { return rtc::make_x11_capture(source_id); };
    replies.done(pc->start_share(*capture, std::move(watch)));
  }

  // On Wayland the desktop portal asks the user what to share, and PipeWire streams it.
  static void start_portal_share(const Connection& pc, const Replies& replies) {
    if (!rtc::PortalScreenCast::available()) {
      return replies.fail("this desktop offers no screen sharing (its xdg-desktop-portal has no ScreenCast)");
    }
    rtc::PortalScreenCast::start([weak = std::weak_ptr(pc), replies](auto cast) {
      if (!cast) return replies.fail(cast.error());
      const auto connection = weak.lock();
      if (!connection || connection->closed()) return replies.fail("the peer connection is closed");
      std::shared_ptr<rtc::PortalScreenCast> held = std::move(*cast);
      auto source = held->make_source();
      if (!source) return replies.fail(source.error());
      // A still screen sends nothing new: the last frame is sent again now and then, so a far side
      // that asks for a key frame (or joins late) gets one.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(*source), "keepalive-time") != nullptr)
        g_object_set(*source, "keepalive-time", 1000, nullptr);
      held->on_closed([weak, keeps = held.get()] {
        if (const auto alive = weak.lock())
          alive->share_ended_by(keeps, "Screen sharing was stopped from the desktop.");
      });
      rtc::ShareWatch watch;
      watch.keeps = held;
      replies.done(connection->start_share(*source, std::move(watch)));
    });
  }

  void stop_share(const Connection& pc, const Json&, const Replies& replies) {
    pc->stop_share();
    replies.done({});
  }

  void show_remote_screen(const Connection& pc, const Json& args, const Replies& replies) {
    if (!has_text(args, "title")) return replies.fail("needs the viewer's `title`");
    replies.done(pc->show_remote_screen(args["title"].get<std::string>()));
  }

  void hide_remote_screen(const Connection& pc, const Json&, const Replies& replies) {
    pc->hide_remote_screen();
    replies.done({});
  }

  void create(const Json& args, const ReplyFn& reply) {
    if (const Status started = start_gstreamer(); !started)
      return reply(false, error_text("create", started.error()));
    std::vector<std::string> skipped;
    auto entries = ice_entries(args.contains("iceServers") ? args["iceServers"] : Json(), skipped);
    if (!entries) return reply(false, error_text("create", entries.error()));
    auto uris = rtc::to_webrtcbin_uris(*entries);
    uris.skipped.insert(uris.skipped.begin(), skipped.begin(), skipped.end());
    for (const auto& reason : uris.skipped)
      std::fprintf(stderr, "[Rtc] ICE server left out: %s\n", reason.c_str());
    const std::string policy = args.value("iceTransportPolicy", std::string("all"));
    if (policy != "all" && policy != "relay") {
      return reply(false, error_text("create", "`iceTransportPolicy` must be \"all\" or \"relay\""));
    }
    warm_up_certificate();
    const std::string id = "pc" + std::to_string(++created_);
    Shell* shell = shell_;
    auto notify = [shell, id](Json event) {
      event["id"] = id;
      shell->emit("rtc", event.dump());
    };
    auto run_on_main = [shell](std::function<void()> task) { shell->run_on_main(std::move(task)); };
    auto pc =
        PeerConnection::create({uris, policy == "relay", "kinlet-echo-probe-" + id}, notify, run_on_main);
    if (!pc) return reply(false, error_text("create", pc.error()));
    connections_.emplace(id, *pc);
    reply(true, Json{{"id", id}}.dump());
  }

  // GStreamer starts with the first connection, not with the app: starting it reads (and on a
  // machine's first run, builds by loading every plugin) the plugin registry, which would cost every
  // start-up its time and memory whether or not a call is ever made.
  Status start_gstreamer() {
    if (gstreamer_started_) return init_error_.empty() ? Status{} : Status(error(init_error_));
    gstreamer_started_ = true;
    GError* failure = nullptr;
    if (!gst_init_check(nullptr, nullptr, &failure)) {
      // Calls are unavailable then, but the app still runs; each create reports why.
      init_error_ = failure != nullptr ? failure->message : "GStreamer could not start";
      g_clear_error(&failure);
      return error(init_error_);
    }
    return {};
  }

  // The first DTLS transport of the process makes its certificate (an RSA key: 80–200 ms here).
  // Made beside the first connection's media set-up, it is ready by the time the offer needs it.
  void warm_up_certificate() {
    if (certificate_warmup_.joinable()) return;
    certificate_warmup_ = std::jthread([] {
      if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
    });
  }

  void close_all() {
    for (auto& [id, pc] : connections_) pc->close("closed");
    connections_.clear();
  }

  rtc::CameraChoice camera_;
  Shell* shell_ = nullptr;
  bool gstreamer_started_ = false;
  std::string init_error_;
  unsigned created_ = 0;
  std::map<std::string, std::shared_ptr<PeerConnection>> connections_;
  std::jthread certificate_warmup_;
};

}  // namespace

std::unique_ptr<Facility> make_rtc_facility() {
  return std::make_unique<RtcFacility>(camera_choice_from_env());
}

}  // namespace kinlet::shell
