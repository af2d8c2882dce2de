// The GStreamer chains a call's media runs through, as launch descriptions: what is encoded and how
// for the microphone and the camera, and how the far side's decoded media is played and shown.
// Kept apart from the peer connection's wiring so the codec choices read in one place.
#pragma once

#include <optional>
#include <string>

namespace kinlet::shell::rtc {

// The payload types Chromium offers for these codecs by default, so an answer to its offer needs no
// remapping.
inline constexpr int kOpusPayload = 111;
inline constexpr int kVp8Payload = 96;

// Echo cancellation, noise suppression and gain control on the microphone (webrtcdsp).
struct VoiceProcessing {
  std::string probe_name;  // the webrtcechoprobe that hears what is played
  bool echo_cancel = false;
};

// Raw microphone audio to Opus RTP at 48 kHz mono; the volume element named "mute" silences it.
std::string microphone_chain(const std::optional<VoiceProcessing>& processing);

// Raw camera video to VP8 RTP at the given size and rate; the videobalance named "blank" blacks it
// out, and a second branch hands JPEG frames of the local picture to the appsink "local_frames".
std::string camera_chain(int width, int height, int frame_rate);

// The far side's decoded audio. With an echo probe, the chain ends in the converter named "played"
// (the probe and the speaker follow it); without, it ends in the speaker.
std::string played_audio_chain(bool through_echo_probe);

// The far side's decoded video as JPEG frames for the appsink "remote_frames".
std::string shown_video_chain();

}  // namespace kinlet::shell::rtc
