// Text placed into HTML pages that we serve.
#pragma once

#include <string>
#include <string_view>

namespace kinlet {

// Ampersand, angle brackets and both quotation marks as character references, so outside text can
// sit in element content and in quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace kinlet
