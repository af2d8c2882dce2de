// Replacing a file so that a concurrent reader sees either the old or the new content, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace kinlet {

struct AtomicWriteOptions {
  // Permission bits of the new file. The temporary file is created with them, so the content is
  // never readable by others, not even for a moment.
  mode_t mode = 0600;
  // Name of the temporary file in the same directory; empty picks a unique hidden name.
  std::string temp_name;
};

// Writes `content` to a temporary file beside `path` (created with options.mode, flushed to disk)
// and renames it over `path`. On failure the temporary file is removed and `path` is untouched.
// The error text is the operating system's description of the failing step.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             const AtomicWriteOptions& options = {});

// Makes sure the directory `path` exists. Missing parents are created as usual; `path` itself, when
// it has to be created, gets exactly owner-only bits (0700) whatever the umask, because it holds
// secrets. An existing directory is left as it is. The error text is the operating system's.
Status ensure_private_directory(const std::filesystem::path& path);

// Reads a whole file; the error text is the operating system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kinlet
