// What the engine reads out of SDP text by itself: each media section's `mid` and ICE username
// fragment, so candidates can be given in their standard JSON form and matched by `sdpMid`, and the
// stream a section sends, so the receiver can tell which arriving stream is which.
// Pure: no GStreamer here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinlet::shell::rtc {

struct MediaSection {
  std::string kind;  // "audio", "video", "application"
  std::string mid;
  std::string ice_ufrag;  // the section's own, else the session's
  // The SSRC of the section's media (not its retransmissions), when the section names one.
  std::optional<unsigned> ssrc;
};

std::vector<MediaSection> media_sections(std::string_view sdp);

// The m-line index of `mid` in `sdp`, if it has such a section.
std::optional<unsigned> mline_index_of_mid(std::string_view sdp, std::string_view mid);

}  // namespace kinlet::shell::rtc
