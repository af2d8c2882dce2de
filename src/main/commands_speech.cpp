// start_transcription and stop_transcription: local speech recognition. Not built yet: nothing can
// be running, so stopping answers exactly what it would with nothing running.
#include "main/command.h"

namespace kinlet::app {

std::vector<Command> speech_commands() {
  return {{.name = "start_transcription",
           .runs_on = RunsOn::Async,
           .args = {},
           .body = [](const Args&, CommandEnv&) {
             return Answer::failure("Transcription is not available in this build");
           },
           .fallback = {}},
          {.name = "stop_transcription",
           .runs_on = RunsOn::Inline,
           .args = {},
           .body = [](const Args&, CommandEnv&) { return Answer::failure("Transcription is not running"); },
           .fallback = {}}};
}

}  // namespace kinlet::app
