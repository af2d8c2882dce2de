// UTF-8 validity, for text that arrives from outside (files, the network).
#pragma once

#include <string_view>

namespace kinlet {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace kinlet
