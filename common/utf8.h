// UTF-8 validity, for text that arrives from outside (files, the network).
#pragma once

#include <string>
#include <string_view>

namespace kinlet {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The longest start of well-formed `text` that fits in `max_bytes` without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `text` with each byte that does not begin a well-formed character replaced by U+FFFD, for text
// stored before it was checked (a row cut in the middle of a character).
std::string repaired_utf8(std::string_view text);

}  // namespace kinlet
