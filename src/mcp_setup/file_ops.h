// The few file operations the installer needs, each answering the system's error text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace kinlet::mcp_setup {

// Creates `path` afresh (a leftover file of that name is removed first) with exactly the permission
// bits `mode`, whatever the umask, writes `content` and flushes it to disk. Never follows a symlink
// at `path`. On failure the partial file is removed.
Status write_fresh_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Writes `content` into `path` in place, creating it with `mode` when missing (an existing file
// keeps its bits).
Status write_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The permission bits of the file at `path` (following symlinks), or none when it cannot be examined.
std::optional<mode_t> permission_bits(const std::filesystem::path& path);

}  // namespace kinlet::mcp_setup
