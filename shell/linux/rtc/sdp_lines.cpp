/*
 * Scans SDP text line by line, accepting LF or CRLF endings and a missing final newline, and
 * builds one MediaSection per m= line in document order. mline_index_of_mid reuses that scan to
 * turn a mid into the section's zero-based position.
 */
#include "shell/linux/rtc/sdp_lines.h"

#include <charconv>

namespace kinlet::shell::rtc {
namespace {

// Reads a leading unsigned decimal and allows trailing text such as " cname:x". An empty string, a
// leading non-digit or an overflow gives nullopt.
std::optional<unsigned> number_at_start(std::string_view text) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<MediaSection> media_sections(std::string_view sdp) {
  std::vector<MediaSection> sections;
  std::string session_ufrag;
  bool media_named_by_group = false;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("m=")) {
      const auto space = line.find(' ');
      // The kind is the text between "m=" and the first space: "m=video 9 UDP/TLS/RTP/SAVPF 96"
      // gives "video". The session ufrag seen so far is kept unless the section's own a=ice-ufrag
      // follows.
      sections.push_back(
          {std::string(line.substr(2, space == std::string_view::npos ? line.npos : space - 2)),
           {},
           session_ufrag,
           std::nullopt});
      media_named_by_group = false;
    } else if (line.starts_with("a=mid:") && !sections.empty()) {
      sections.back().mid = std::string(line.substr(6));
    } else if (line.starts_with("a=ssrc-group:FID ") && !sections.empty()) {
      // The group lists the media's SSRC first, then its retransmissions'.
      sections.back().ssrc = number_at_start(line.substr(17));
      // A group that yields an SSRC blocks the a=ssrc fallback for the rest of the section.
      // Without one, the first parsable a=ssrc line wins.
      media_named_by_group = sections.back().ssrc.has_value();
    } else if (line.starts_with("a=ssrc:") && !sections.empty() && !media_named_by_group &&
               !sections.back().ssrc) {
      sections.back().ssrc = number_at_start(line.substr(7));
    } else if (line.starts_with("a=ice-ufrag:")) {
      const std::string ufrag(line.substr(12));
      if (sections.empty()) {
        session_ufrag = ufrag;
      } else {
        sections.back().ice_ufrag = ufrag;
      }
    }
  }
  return sections;
}

std::optional<unsigned> mline_index_of_mid(std::string_view sdp, std::string_view mid) {
  const auto sections = media_sections(sdp);
  for (unsigned i = 0; i < sections.size(); ++i) {
    if (sections[i].mid == mid) return i;
  }
  return std::nullopt;
}

}  // namespace kinlet::shell::rtc
