// Shared fixture of the installer tests: a temporary home, a PATH with or without npx, and settings
// naming a test service origin.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/settings.h"
#include "tests/mcp_setup/fake_npx.h"
#include "tests/support/temp_home.h"

namespace kinlet::mcp_setup::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

inline config::Settings test_settings() {
  config::Settings settings = config::compiled_defaults();
  settings.service_origin = "https://kinlet.test";
  settings.node_site = "https://nodejs.org";
  return settings;
}

// The agent configuration as the installer writes it when there was none.
inline const std::string kFreshConfig =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"quarn\": {\n"
    "      \"args\": [\n"
    "        \"-y\",\n"
    "        \"lantrel-mcp@latest\"\n"
    "      ],\n"
    "      \"command\": \"npx\",\n"
    "      \"env\": {\n"
    "        \"QUARN_API_URL\": \"https://kinlet.test\"\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

}  // namespace kinlet::mcp_setup::testing
