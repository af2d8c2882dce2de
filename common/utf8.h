// UTF-8 validity, for text that arrives from outside (files, the network).
#pragma once

#include <string>
#include <string_view>

namespace kinlet {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The longest start of well-formed `text` that fits in `max_bytes` without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Copies `bytes`, writing U+FFFD in place of each maximal ill-formed subsequence (the same
// replacement browsers and most decoders make), so the result is always valid UTF-8: for bytes from
// outside (paths, requests) and for text stored before it was checked (a row cut mid-character).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace kinlet
