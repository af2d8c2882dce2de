/*
 * Percent-encodes text, percent-decodes it, and splits a query string into decoded key/value
 * pairs.
 */
#include <cctype>

#include "service/src/http/types.h"

namespace quarn {

std::string percent_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and -._~ pass unchanged; every other byte, including each byte of a
    // multi-byte character, becomes %XX in upper-case hex, so a space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(const std::string& text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign not followed by two hex digits is kept as it is; "%4" at the end stays "%4".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(const std::string& query, bool plus_is_space) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The <= makes an empty query or a trailing '&' yield one more empty piece, which is skipped.
  // For example, "a=1&&b" gives a=1 and b with an empty value.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      const std::string key = percent_decode(piece.substr(0, eq), plus_is_space);
      const std::string value =
          eq == std::string::npos ? "" : percent_decode(piece.substr(eq + 1), plus_is_space);
      out.emplace(key, value);  // the first occurrence counts
    }
    start = end + 1;
  }
  return out;
}

}  // namespace quarn
