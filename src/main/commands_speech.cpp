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

Answer start(CommandEnv& env) {
  std::unique_ptr<whisper::AudioHost> audio = whisper::make_default_audio_host();
  whisper::TranscriptionSetup setup;
  setup.model_path = whisper::model_path(env.app.data_dir());
  setup.model_url = env.settings.model_url;
  setup.audio = audio.get();
  AppHandle* app = &env.app;
  setup.emit = [app](std::string_view event, const whisper::Json& payload) { app->emit(event, payload); };
  BackgroundWork* background = &env.background;
  setup.spawn = [background](std::function<void()> work) { background->spawn(std::move(work)); };
  Status started = whisper::start_transcription(setup);
  return started ? Answer::success(nullptr) : Answer::failure(started.error());
}

Answer stop() {
  Status stopped = whisper::stop_transcription();
  return stopped ? Answer::success(nullptr) : Answer::failure(stopped.error());
}

}  // namespace

#else

namespace {

Answer start(CommandEnv&) {
  return Answer::failure("Transcription is not available in this build");
}
Answer stop() {
  return Answer::failure("Transcription is not running");
}

}  // namespace

#endif

std::vector<Command> speech_commands() {
  return {{.name = "start_transcription",
           .runs_on = RunsOn::Async,
           .args = {},
           .body = [](const Args&, CommandEnv& env) { return start(env); },
           .fallback = {}},
          {.name = "stop_transcription",
           .runs_on = RunsOn::Inline,
           .args = {},
           .body = [](const Args&, CommandEnv&) { return stop(); },
           .fallback = {}}};
}

}  // namespace kinlet::app
