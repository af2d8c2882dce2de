// Turning bytes from outside (paths, network requests) into valid UTF-8 text for display and JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kinlet::mcp_setup {

// Copies `bytes`, writing U+FFFD in place of each maximal ill-formed subsequence (the same
// replacement browsers and most decoders make), so the result is always valid UTF-8.
std::string to_utf8_lossy(std::string_view bytes);

// A path as text for the user interface.
std::string path_text(const std::filesystem::path& path);

}  // namespace kinlet::mcp_setup
