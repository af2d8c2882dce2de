/*
 * Gives a path's native bytes as UTF-8 text through the shared lossy decoder.
 */
#include "mcp_setup/lossy_utf8.h"

namespace kinlet::mcp_setup {

std::string path_text(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

}  // namespace kinlet::mcp_setup
