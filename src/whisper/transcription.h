// Microphone transcription: the start and stop operations, the running flag and the open stream they
// share, and the worker that turns five-second chunks into "transcription" events.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/audio/audio_host.h"
#include "whisper/recognizer.h"

namespace kinlet::whisper {

using Json = nlohmann::ordered_json;

// Sends an application-wide event; failures to deliver are the sender's business.
using EmitEvent = std::function<void(std::string_view event, const Json& payload)>;
// Runs a function on a thread of its own that may outlive the start call.
using SpawnThread = std::function<void(std::function<void()>)>;

struct TranscriptionEvent {
  std::string text;
  std::string timestamp;  // "%H:%M:%S", local time
};
Json to_json(const TranscriptionEvent& event);

struct TranscriptionSetup {
  std::filesystem::path model_path;
  std::string model_url;
  audio::AudioHost* audio = nullptr;
  EmitEvent emit;
  SpawnThread spawn;  // empty: a detached std::thread
  // What the cycle does; the defaults are the product's. Tests and the benchmark change them.
  std::chrono::milliseconds cycle = std::chrono::seconds(5);
  bool silence_gate = true;
  RecognitionOptions recognition;
};

// One microphone transcription at a time. Whoever runs transcriptions owns one of these (the
// command table does); the worker it starts keeps the shared state alive, so the object may go
// before its last worker has noticed a stop.
class Transcriber {
 public:
  Transcriber();
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // Starts a transcription: ensures the model is present, opens the default microphone at 16 kHz
  // mono and hands the work to a worker thread. Answers the start's error texts unchanged.
  //
  // One worker and one stream per transcription: a start that follows a stop before the earlier
  // worker has noticed it wakes that worker and waits for it to finish (it closes its own stream and
  // reports "stopped"), so workers never run side by side and never close each other's stream. Two
  // starts at the same moment cannot both claim the flag.
  Status start(const TranscriptionSetup& setup);

  // Clears the running flag; the worker notices after its current sleep. Does not wait.
  Status stop();

  // Waits until no worker is alive and the flag is clear, up to `timeout`. True when idle.
  bool wait_until_idle(std::chrono::milliseconds timeout);

  // True while a transcription is wanted (between a start and a stop, or the worker giving up).
  bool running() const;
  // True while a microphone stream is open.
  bool holds_stream() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kinlet::whisper
