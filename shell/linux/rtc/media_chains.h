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

// The feedback a video stream asks for, as webrtcbin reads it from caps into the offer or answer:
// lost packets resent (NACK) and key frames on request (PLI, FIR). Without them a receiver that lost
// a key frame has no way to ask for another.
inline constexpr const char* kVideoFeedback =
    "rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";

// Echo cancellation, noise suppression and gain control on the microphone (webrtcdsp).
struct VoiceProcessing {
  std::string probe_name;  // the webrtcechoprobe that hears what is played
  bool echo_cancel = false;
};

// Raw microphone audio to Opus RTP at 48 kHz mono, as the stream `ssrc` (named in the offer or
// answer, as every stream of a call is); the volume element named "mute" silences it.
std::string microphone_chain(const std::optional<VoiceProcessing>& processing, unsigned ssrc);

// Raw camera video to VP8 RTP at the given size and rate, as the stream `ssrc` (named in the offer or
// answer, as the screen's is); the videobalance named "blank" blacks it
// out, and a second branch hands JPEG frames of the local picture to the appsink "local_frames".
std::string camera_chain(int width, int height, int frame_rate, unsigned ssrc);

// The shared screen is encoded for text, not faces: full size up to this width (wider screens are
// scaled down), this many frames a second, and a constant bitrate that keeps 12-px text sharp while
// a whole 1920×1080 terminal scrolls (at 2.5 Mbit/s digits blur there). Key frames come when the far side
// asks for one (a lost packet, a new viewer).
inline constexpr int kScreenMaxWidth = 1920;
inline constexpr int kScreenMaxHeight = 1920;
inline constexpr int kScreenFrameRate = 10;
inline constexpr int kScreenBitrate = 4'000'000;

// Raw screen frames to VP8 RTP for the screen's own transceiver. It starts with a leaky queue, so a
// capture source never waits on the encoder and can be added or taken away while the call runs. The
// stream's SSRC is fixed up front so the offer or answer names it: the far side then tells the
// screen from the camera (both VP8 on one transport) before a packet arrives.
std::string screen_sender_chain(unsigned ssrc);

// What follows a capture source: its frames at the screen's rate and at most its size, as I420.
std::string screen_capture_chain();

// The far side's decoded audio. With an echo probe, the chain ends in the converter named "played"
// (the probe and the speaker follow it); without, it ends in the speaker.
std::string played_audio_chain(bool through_echo_probe);

// The far side's decoded video as JPEG frames for the appsink "remote_frames".
std::string shown_video_chain();

// The far side's decoded screen as BGRx frames (cairo's RGB24) for the appsink "screen_frames", scaled
// down when a peer sends more than a viewer can sensibly draw.
std::string shown_screen_chain();

}  // namespace kinlet::shell::rtc
