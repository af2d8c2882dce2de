#include <utility>

#include "main/command.h"

namespace kinlet::app {

std::vector<Command> command_table() {
  std::vector<Command> table;
  auto append = [&table](std::vector<Command> more) {
    for (auto& command : more) table.push_back(std::move(command));
  };
  // Table order: the sign-in commands, the MCP installer, the coding context, the dock, speech.
  auto auth = auth_commands();
  table.push_back(std::move(auth.at(0)));  // check_auth_status
  append(login_commands());                // start_login
  table.push_back(std::move(auth.at(1)));  // logout
  append(mcp_commands());
  append(context_commands());
  append(desktop_commands());
  append(speech_commands());
  return table;
}

}  // namespace kinlet::app
