// start_login: the browser sign-in. Not built yet; answers so rather than pretending.
#include "main/command.h"

namespace kinlet::app {

std::vector<Command> login_commands() {
  return {{.name = "start_login",
           .runs_on = RunsOn::Inline,
           .args = {},
           .body = [](const Args&, CommandEnv&) {
             return Answer::failure("Browser sign-in is not available in this build");
           },
           .fallback = {}}};
}

}  // namespace kinlet::app
