/*
 * Finds the user's home directory from HOME first and the password database second, with "." as
 * the last resort for callers that need some path.
 */
#include "common/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kinlet {

std::optional<std::filesystem::path> home_dir() {
  if (const char* env = std::getenv("HOME"); env != nullptr) {
    // An explicitly empty HOME means "no home": tests and sandboxes rely on that.
    if (*env == '\0') return std::nullopt;
    return std::filesystem::path(env);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it states no limit, so 16384 bytes is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path home_or_current() {
  return home_dir().value_or(std::filesystem::path("."));
}

}  // namespace kinlet
