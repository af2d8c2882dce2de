// install_mcp and check_mcp_status: registering the network's MCP server. Not built yet.
#include "main/command.h"

namespace kinlet::app {

std::vector<Command> mcp_commands() {
  auto unavailable = [](const Args&, CommandEnv&) {
    return Answer::failure("MCP server registration is not available in this build");
  };
  return {{.name = "install_mcp", .runs_on = RunsOn::Inline, .args = {}, .body = unavailable, .fallback = {}},
          {.name = "check_mcp_status",
           .runs_on = RunsOn::Blocking,
           .args = {},
           .body = unavailable,
           .fallback = [] { return Json{{"installed", false}, {"npx_available", false}, {"config_path", nullptr}}; }}};
}

}  // namespace kinlet::app
