/*
 * Picks the per-user data directory from XDG_DATA_HOME, then the home directory, then the working
 * directory, in that order.
 */
#include "main/data_dir.h"

#include <cstdlib>

#include "common/home.h"
#include "config/app_config.h"

namespace kinlet::app {

std::filesystem::path application_data_dir() {
  // Empty or relative values fall through to the next choice.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / config::kIdentifier;
  }
  if (auto home = home_dir()) return *home / ".local" / "share" / config::kIdentifier;
  return std::filesystem::path(".") / config::kIdentifier;
}

}  // namespace kinlet::app
