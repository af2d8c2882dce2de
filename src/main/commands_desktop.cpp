// set_dock_badge: the unread count on the launcher.
#include "main/command.h"

namespace kinlet::app {

std::vector<Command> desktop_commands() {
  return {{.name = "set_dock_badge",
           .runs_on = RunsOn::Inline,
           .args = {{"count", ArgKind::RequiredU32}},
           .body =
               [](const Args& args, CommandEnv& env) {
                 // Where the count goes depends on the AppHandle: the window app's launcher badge,
                 // or the command line's badge function, which may be empty.
                 env.app.set_dock_badge(args.at("count").get<uint32_t>());
                 return Answer::success(nullptr);
               },
           .fallback = {}}};
}

}  // namespace kinlet::app
