#include "common/utf8.h"

#include <cstdint>

namespace kinlet {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Number of bytes of the well-formed sequence starting at `i`, or of its longest valid prefix
// (negated) when it is cut short; 0 for a byte that cannot start one.
int sequence_at(std::string_view s, size_t i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  if (lead < 0x80) return 1;
  int length = 0;
  uint8_t second_min = 0x80;
  uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // no overlongs
    if (lead == 0xED) second_max = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // no overlongs
    if (lead == 0xF4) second_max = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  int taken = 1;
  for (; taken < length; ++taken) {
    if (i + static_cast<size_t>(taken) >= s.size()) break;
    const auto byte = static_cast<uint8_t>(s[i + static_cast<size_t>(taken)]);
    const bool ok = taken == 1 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
    if (!ok) break;
  }
  return taken == length ? length : -taken;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const int length = sequence_at(text, i);
    if (length <= 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The first byte left out continues a character: that character goes out whole.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      i += n == 0 ? 1 : static_cast<size_t>(-n);
    }
  }
  return out;
}

}  // namespace kinlet
