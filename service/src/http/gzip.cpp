/*
 * Compresses a body into gzip in one zlib call and reads the two request headers that decide how a
 * stored answer is sent: Accept-Encoding and If-None-Match. Both readers walk a comma-separated
 * list through for_each_element, which hands over each element trimmed of spaces and tabs.
 */
#include "service/src/http/gzip.h"

#include <zlib.h>

#include <cctype>
#include <memory>

namespace quarn {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Equal length and equal letters ignoring ASCII case; the unsigned char cast keeps tolower defined
// for bytes above 127.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Calls `each` with every comma-separated element of a header list, trimmed.
template <typename Each>
void for_each_element(std::string_view list, Each each) {
  // An element between two commas comes out empty, but a trailing comma yields nothing more: "a,"
  // gives only "a".
  while (!list.empty()) {
    const auto comma = list.find(',');
    each(trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

std::string_view opaque_tag(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

std::string gzip_compress(std::string_view data) {
  z_stream z{};
  // Level 4: JSON lists compress nearly as well as at the default, at about twice the speed; window
  // bits 15 + 16 ask zlib for the gzip wrapper.
  if (deflateInit2(&z, 4, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // From here on deflateEnd runs on every return, including a failed deflate below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> release(&z, deflateEnd);
  // deflateBound is room for the whole output, so a single deflate with Z_FINISH must reach
  // Z_STREAM_END; anything else gives empty text.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return {};
  out.resize(z.total_out);
  return out;
}

bool accepts_gzip(std::string_view accept_encoding) {
  bool accepted = false;
  for_each_element(accept_encoding, [&](std::string_view element) {
    const auto semicolon = element.find(';');
    const auto coding = trim(element.substr(0, semicolon));
    if (!same_text(coding, "gzip") && !same_text(coding, "x-gzip")) return;
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      auto param = trim(element.substr(semicolon + 1));
      if (param.starts_with("q=") || param.starts_with("Q=")) {
        const auto q = trim(param.substr(2));
        // A q made only of zeros and dots refuses: q=0 and q=0.000 do, q=0.5 does not.
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    // Each gzip element overwrites the result, so the last one wins: "gzip;q=0, x-gzip" is
    // accepted.
    accepted = !refused;
  });
  return accepted;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  bool matched = false;
  for_each_element(if_none_match, [&](std::string_view tag) {
    if (tag == "*" || (!tag.empty() && opaque_tag(tag) == opaque_tag(etag))) matched = true;
  });
  return matched;
}

}  // namespace quarn
