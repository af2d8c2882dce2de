// start_transcription and stop_transcription: local speech recognition of the microphone. Without
// the speech module in the build, starting answers that it is not available and stopping answers
// what it would with nothing running.
#include "main/command.h"

#if KINLET_HAS_SPEECH
#include "whisper/model_store.h"
#include "whisper/transcription.h"
#endif

namespace kinlet::app {

#if KINLET_HAS_SPEECH

namespace {

Answer start(whisper::Transcriber& transcriber, CommandEnv& env) {
  whisper::TranscriptionSetup setup;
  setup.model_path = whisper::model_path(env.app.data_dir());
  setup.model_url = env.settings.model_url;
  setup.audio = env.audio;
  AppHandle* app = &env.app;
  setup.emit = [app](std::string_view event, const whisper::Json& payload) { app->emit(event, payload); };
  BackgroundWork* background = &env.background;
  setup.spawn = [background](std::function<void()> work) { background->spawn(std::move(work)); };
  Status started = transcriber.start(setup);
  return started ? Answer::success(nullptr) : Answer::failure(started.error());
}

Answer stop(whisper::Transcriber& transcriber) {
  Status stopped = transcriber.stop();
  return stopped ? Answer::success(nullptr) : Answer::failure(stopped.error());
}

}  // namespace

std::vector<Command> speech_commands() {
  // The two commands share the one transcription they start and stop.
  auto transcriber = std::make_shared<whisper::Transcriber>();
  return {{.name = "start_transcription",
           .runs_on = RunsOn::Async,
           .args = {},
           .body = [transcriber](const Args&, CommandEnv& env) { return start(*transcriber, env); },
           .fallback = {}},
          {.name = "stop_transcription",
           .runs_on = RunsOn::Inline,
           .args = {},
           .body = [transcriber](const Args&, CommandEnv&) { return stop(*transcriber); },
           .fallback = {}}};
}

#else

std::vector<Command> speech_commands() {
  return {
      {.name = "start_transcription",
       .runs_on = RunsOn::Async,
       .args = {},
       .body = [](const Args&,
                  CommandEnv&) { return Answer::failure("Transcription is not available in this build"); },
       .fallback = {}},
      {.name = "stop_transcription",
       .runs_on = RunsOn::Inline,
       .args = {},
       .body = [](const Args&, CommandEnv&) { return Answer::failure("Transcription is not running"); },
       .fallback = {}}};
}

#endif

}  // namespace kinlet::app
