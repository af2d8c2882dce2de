// extract_coding_context and extract_recent_turns: the activity database. Not built yet.
#include "main/command.h"

namespace kinlet::app {

std::vector<Command> context_commands() {
  auto unavailable = [](const Args&, CommandEnv&) {
    return Answer::failure("Coding context extraction is not available in this build");
  };
  return {{.name = "extract_coding_context",
           .runs_on = RunsOn::Blocking,
           .args = {},
           .body = unavailable,
           .fallback = [] { return Json::object(); }},
          {.name = "extract_recent_turns",
           .runs_on = RunsOn::Blocking,
           .args = {{"limit", ArgKind::OptionalNonNegativeInteger}},
           .body = unavailable,
           .fallback = [] { return Json::array(); }}};
}

}  // namespace kinlet::app
