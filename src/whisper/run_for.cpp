#include "whisper/run_for.h"

#include <condition_variable>
#include <mutex>
#include <ostream>

#include "whisper/model_store.h"
#include "whisper/transcription.h"

namespace kinlet::whisper {

int run_transcription_for(std::chrono::seconds duration, const std::filesystem::path& data_dir,
                          const std::string& model_url, std::ostream& out, std::ostream& err) {
  std::unique_ptr<AudioHost> audio = make_default_audio_host();
  std::mutex mutex;
  std::condition_variable ended;
  bool load_failed = false;
  bool finished = false;

  TranscriptionSetup setup;
  setup.model_path = model_path(data_dir);
  setup.model_url = model_url;
  setup.audio = audio.get();
  setup.emit = [&](std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex);
    out << Json{{"event", event}, {"payload", payload}}.dump() << std::endl;
    if (event == "transcription-error") load_failed = finished = true;
    if (event == "transcription-status" && payload == "stopped") finished = true;
    ended.notify_all();
  };
  if (Status started = start_transcription(setup); !started) {
    err << started.error() << std::endl;
    return 1;
  }
  {
    // Run for the time asked, unless the worker gives up first (a model that cannot be loaded).
    std::unique_lock lock(mutex);
    ended.wait_for(lock, duration, [&] { return finished; });
  }
  (void)stop_transcription();
  // The worker notices within one cycle plus the recognition in progress.
  wait_until_idle(std::chrono::minutes(2));
  std::lock_guard lock(mutex);
  return load_failed ? 1 : 0;
}

}  // namespace kinlet::whisper
