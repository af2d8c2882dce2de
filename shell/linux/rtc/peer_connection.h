// One peer connection of the shell's WebRTC engine: a GStreamer pipeline around webrtcbin with the
// user's microphone (and camera) going out as Opus (and VP8), and what arrives played through the
// sound server (audio) or handed over as JPEG frames (video). A screen can be shared both ways: it has
// its own media section, and the far side's is drawn in a viewer window of the shell's own.
//
// Operations run on the main thread. What the connection reports (candidates, tracks, states,
// frames) goes through `Notify`, which may be called from any thread.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/linux/rtc/ice_servers.h"

namespace kinlet::shell::rtc {

struct PeerConfig {
  IceServerUris ice;
  bool relay_only = false;    // ICE transport policy "relay"
  std::string echo_probe_id;  // unique per connection: the echo canceller finds its probe by name
};

struct MediaRequest {
  bool audio_processing = true;  // echo cancellation, noise suppression, gain control
  bool video = true;
  int width = 320;
  int height = 240;
  int frame_rate = 15;
};

struct LocalMedia {
  bool audio = false;
  bool video = false;
};

struct IceCandidate {
  std::string candidate;  // "candidate:…" (empty: the end of candidates)
  std::optional<std::string> sdp_mid;
  std::optional<unsigned> sdp_mline_index;
};

// Where the camera comes from: the first V4L2 device, none, or a moving test pattern.
enum class CameraChoice { FirstDevice, None, TestPattern };

// How a running share learns that what it captures is gone (a window closed), or changed so that its
// capture must start again (a window or screen of another size): asked twice a second.
struct ShareWatch {
  std::function<bool()> still_there;
  std::string gone_reason;
  std::function<bool()> changed;
  std::function<Result<GstElement*>()> recapture;
  // What the capture reads from and must outlive it (a desktop portal's cast), let go after it stops.
  std::shared_ptr<void> keeps;
};

using Notify = std::function<void(nlohmann::json event)>;
using RunOnMain = std::function<void(std::function<void()>)>;
using SdpDone = std::function<void(Result<std::string> sdp)>;
using StepDone = std::function<void(Status)>;

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  static Result<std::shared_ptr<PeerConnection>> create(PeerConfig config, Notify notify,
                                                        RunOnMain run_on_main);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Opens the microphone (required) and the camera (when asked for and there is one) and adds them
  // as sending tracks.
  Result<LocalMedia> acquire_media(const MediaRequest& request, CameraChoice camera);
  void create_offer(SdpDone done);
  void create_answer(SdpDone done);
  void set_local_description(const std::string& type, const std::string& sdp, StepDone done);
  void set_remote_description(const std::string& type, const std::string& sdp, StepDone done);
  // Before the remote description is set, candidates wait in order and are applied right after it.
  Status add_ice_candidate(const IceCandidate& candidate);
  // Disabled audio sends silence and disabled video black frames: packets keep flowing.
  Status set_enabled(const std::string& kind, bool enabled);
  // Stops the pipeline and releases the devices; idempotent. `state` is reported unless the
  // connection already ended ("" reports nothing).
  void close(const std::string& state);

  // Sends what `source` (a floating GStreamer element with one raw video "src" pad) captures as this
  // side's screen, in place of any share running. The source is taken even when this fails.
  Status start_share(GstElement* source, ShareWatch watch);
  void stop_share();
  // Ends the share that keeps `keeps` (a cast the desktop ended), saying `reason`; a later share
  // is left alone.
  void share_ended_by(const void* keeps, const std::string& reason);
  bool sharing() const;
  // The far side's screen in a window of its own, titled `title`; hiding it forgets the last frame.
  Status show_remote_screen(const std::string& title);
  void hide_remote_screen();
  bool closed() const;

  struct Impl;

 private:
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kinlet::shell::rtc
