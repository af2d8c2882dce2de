// check_auth_status and logout: the stored sign-in, read afresh on every call.
#include "auth/auth_store.h"
#include "main/command.h"

namespace kinlet::app {

// Returns the two commands in this order; command_table takes them by index 0 and 1.
std::vector<Command> auth_commands() {
  std::vector<Command> commands;
  // Reads the stored sign-in afresh on each call and answers its JSON form.
  commands.push_back(
      {.name = "check_auth_status",
       .runs_on = RunsOn::Inline,
       .args = {},
       .body = [](const Args&, CommandEnv&) { return Answer::success(auth::to_json(auth::check_auth())); },
       .fallback = {}});
  commands.push_back({.name = "logout",
                      .runs_on = RunsOn::Inline,
                      .args = {},
                      .body =
                          [](const Args&, CommandEnv&) {
                            // A failed clear answers its error text; success answers JSON null.
                            auto cleared = auth::clear_auth();
                            return cleared ? Answer::success(nullptr) : Answer::failure(cleared.error());
                          },
                      .fallback = {}});
  return commands;
}

}  // namespace kinlet::app
