// Turning bytes from outside (paths, network requests) into valid UTF-8 text for display and JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace kinlet::mcp_setup {

// The lossy decoding itself is the common one.
using kinlet::to_utf8_lossy;

// A path as text for the user interface.
std::string path_text(const std::filesystem::path& path);

}  // namespace kinlet::mcp_setup
