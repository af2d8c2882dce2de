// install_mcp and check_mcp_status: registering the network's MCP server with the AI agent.
#include "main/command.h"
#include "mcp_setup/mcp_installer.h"

namespace kinlet::app {

// Returns install_mcp first, then check_mcp_status, in table order.
std::vector<Command> mcp_commands() {
  std::vector<Command> commands;
  // Runs inline on the caller's thread and answers the installer's result as JSON, whatever that
  // result reports.
  commands.push_back({.name = "install_mcp",
                      .runs_on = RunsOn::Inline,
                      .args = {},
                      .body =
                          [](const Args&, CommandEnv& env) {
                            return Answer::success(mcp_setup::to_json(mcp_setup::install_mcp(env.settings)));
                          },
                      .fallback = {}});
  // Runs on the blocking pool; if the worker fails, the answer is a default McpStatus as JSON, so
  // it keeps the same shape.
  commands.push_back(
      {.name = "check_mcp_status",
       .runs_on = RunsOn::Blocking,
       .args = {},
       .body = [](const Args&,
                  CommandEnv&) { return Answer::success(mcp_setup::to_json(mcp_setup::get_mcp_status())); },
       .fallback = [] { return mcp_setup::to_json(mcp_setup::McpStatus{}); }});
  return commands;
}

}  // namespace kinlet::app
