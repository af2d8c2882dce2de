#include "whisper/run_for.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include "whisper/model_store.h"
#include "whisper/transcription.h"

namespace kinlet::whisper {

int run_transcription_for(audio::AudioHost& audio, std::chrono::seconds duration,
                          const std::filesystem::path& data_dir, const std::string& model_url,
                          std::ostream& out, std::ostream& err) {
  if (!audio.sound_server_running()) {
    err << "No PulseAudio or PipeWire sound server is running, so there is no microphone to listen to. "
           "Start the desktop's sound server (for example `systemctl --user start pipewire-pulse`) and "
           "try again."
        << std::endl;
    return 1;
  }
  // Shared with the worker's event callback, which may in principle outlive this call.
  struct Progress {
    std::mutex mutex;
    std::condition_variable ended;
    std::ostream* out = nullptr;
    bool load_failed = false;
    bool finished = false;
  };
  auto progress = std::make_shared<Progress>();
  progress->out = &out;

  TranscriptionSetup setup;
  setup.model_path = model_path(data_dir);
  setup.model_url = model_url;
  setup.audio = &audio;
  setup.emit = [progress](std::string_view event, const Json& payload) {
    std::lock_guard lock(progress->mutex);
    if (progress->out) *progress->out << Json{{"event", event}, {"payload", payload}}.dump() << std::endl;
    if (event == "transcription-error") progress->load_failed = progress->finished = true;
    if (event == "transcription-status" && payload == "stopped") progress->finished = true;
    progress->ended.notify_all();
  };
  Transcriber transcriber;
  if (Status started = transcriber.start(setup); !started) {
    err << started.error() << std::endl;
    return 1;
  }
  {
    // Run for the time asked, unless the worker gives up first (a model that cannot be loaded).
    std::unique_lock lock(progress->mutex);
    progress->ended.wait_for(lock, duration, [&] { return progress->finished; });
  }
  (void)transcriber.stop();
  // The worker notices within one cycle plus the recognition in progress.
  const bool idle = transcriber.wait_until_idle(std::chrono::minutes(2));
  std::lock_guard lock(progress->mutex);
  progress->out = nullptr;  // nothing is printed after this call returns
  if (!idle) err << "The transcription did not stop in time" << std::endl;
  return progress->load_failed || !idle ? 1 : 0;
}

}  // namespace kinlet::whisper
