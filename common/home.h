// Where the user's files live.
#pragma once

#include <filesystem>
#include <optional>

namespace kinlet {

// The user's home directory: $HOME when set and non-empty, else the account database's entry.
// None when neither knows one.
std::optional<std::filesystem::path> home_dir();

// The home directory, or "." when it cannot be determined (relative paths then resolve against the
// current directory).
std::filesystem::path home_or_current();

}  // namespace kinlet
