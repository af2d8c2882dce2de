#include "whisper/transcription.h"

#include <condition_variable>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "whisper/chunk_text.h"
#include "whisper/cpu_backend.h"
#include "whisper/model_store.h"
#include "whisper/sample_buffer.h"
#include "whisper/silence_gate.h"

namespace kinlet::whisper {
namespace {

// The open audio stream and the transcription it belongs to; emptying the holder closes the stream.
struct StreamHolder {
  std::unique_ptr<audio::AudioStream> stream;
  uint64_t generation = 0;
};

// Which transcription is the current one, and whether its worker is still alive. A new start bumps
// the generation (waking a sleeping worker of an older one) and waits for the old worker to end.
struct WorkerSlot {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
  bool worker_alive = false;
};

}  // namespace

struct Transcriber::State {
  // True while a transcription is wanted; the worker runs while it is true. The only signal from
  // stop to the worker.
  std::atomic<bool> running{false};
  // The open microphone stream, if any.
  std::mutex stream_mutex;
  std::optional<StreamHolder> stream;
  WorkerSlot slot;
};

using State = Transcriber::State;

namespace {

// Half a second of audio: less is not worth a recognition pass.
constexpr size_t kMinSamples = 8000;
constexpr int kSampleRate = 16000;

void emit_quietly(const EmitEvent& emit, std::string_view event, const Json& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
    // A failure to deliver an event is not the transcription's concern.
  }
}

// Empties the holder when it still holds this transcription's stream. The stream is closed outside
// the lock, so a slow close never blocks a start.
void release_stream(State& state, uint64_t generation) {
  std::optional<StreamHolder> released;
  {
    std::lock_guard lock(state.stream_mutex);
    if (state.stream && state.stream->generation == generation) {
      released = std::move(state.stream);
      state.stream.reset();
    }
  }
}

bool is_current(State& state, uint64_t generation) {
  std::lock_guard lock(state.slot.mutex);
  return state.slot.generation == generation;
}

// Sleeps one cycle; returns early only when a newer transcription has taken over.
void sleep_cycle(State& state, uint64_t generation, std::chrono::milliseconds cycle) {
  WorkerSlot& slot = state.slot;
  std::unique_lock lock(slot.mutex);
  slot.changed.wait_for(lock, cycle, [&] { return slot.generation != generation; });
}

void finish_worker(State& state) {
  WorkerSlot& slot = state.slot;
  {
    std::lock_guard lock(slot.mutex);
    slot.worker_alive = false;
  }
  slot.changed.notify_all();
}

struct WorkerInput {
  uint64_t generation;
  std::string model_path;
  std::shared_ptr<SampleBuffer> samples;
  EmitEvent emit;
  std::chrono::milliseconds cycle;
  bool silence_gate;
  RecognitionOptions recognition;
};

void run_worker(State& state, const WorkerInput& in) {
  Result<Recognizer> recognizer = Recognizer::load(in.model_path);
  if (!recognizer) {
    std::cerr << "[Whisper] Failed to load model: " << recognizer.error() << "\n";
    {
      // Only the current transcription's flag is ours to clear.
      std::lock_guard lock(state.slot.mutex);
      if (state.slot.generation == in.generation) state.running = false;
    }
    release_stream(state, in.generation);
    emit_quietly(in.emit, "transcription-error", Json("Failed to load model: " + recognizer.error()));
    return;
  }
  if (auto module = load_cpu_backend()) {
    std::cerr << "[Whisper] Recognition runs on ggml's " << module->variant << " CPU module ("
              << module->path.string() << ")\n";
  }
  std::cerr << "[Whisper] Transcription started\n";
  emit_quietly(in.emit, "transcription-status", Json("running"));

  const auto wanted = [&] { return state.running.load() && is_current(state, in.generation); };
  while (wanted()) {
    sleep_cycle(state, in.generation, in.cycle);
    if (!wanted()) break;
    std::vector<float> chunk = in.samples->take_all();
    if (chunk.size() < kMinSamples) continue;
    if (in.silence_gate && !may_contain_speech(chunk, SilenceGateOptions{.sample_rate = kSampleRate}))
      continue;
    Result<std::string> text = recognizer->transcribe(chunk, in.recognition);
    if (!text) {
      std::cerr << "[Whisper] " << text.error() << "\n";
      continue;
    }
    if (text->empty()) continue;
    const TranscriptionEvent event{*text, local_time_text()};
    std::cerr << "[Whisper] [" << event.timestamp << "] " << event.text << "\n";
    emit_quietly(in.emit, "transcription", to_json(event));
  }

  release_stream(state, in.generation);
  std::cerr << "[Whisper] Transcription stopped\n";
  emit_quietly(in.emit, "transcription-status", Json("stopped"));
}

}  // namespace

Json to_json(const TranscriptionEvent& event) {
  Json out = Json::object();
  out["text"] = event.text;
  out["timestamp"] = event.timestamp;
  return out;
}

Transcriber::Transcriber() : state_(std::make_shared<State>()) {}

// A transcription nobody can stop any more is not wanted: its worker ends after its current cycle.
Transcriber::~Transcriber() {
  state_->running = false;
}

Status Transcriber::start(const TranscriptionSetup& setup) {
  State& state = *state_;
  if (state.running) return error("Transcription already running");

  if (Status downloaded = download_model(setup.model_path, setup.model_url); !downloaded) return downloaded;

  std::string model_path_text = setup.model_path.string();
  if (!is_valid_utf8(model_path_text)) return error("Invalid model path");

  std::unique_ptr<audio::InputDevice> device = setup.audio ? setup.audio->default_input_device() : nullptr;
  if (!device) return error("No input device available. Check microphone permissions.");
  {
    Result<std::string> name = device->name();
    std::cerr << "[Whisper] Using input device: " << (name ? *name : name.error()) << "\n";
  }

  auto samples = std::make_shared<SampleBuffer>();
  bool expected = false;
  if (!state.running.compare_exchange_strong(expected, true)) return error("Transcription already running");

  // Take over from an earlier worker that has not yet noticed its stop.
  WorkerSlot& slot = state.slot;
  uint64_t generation = 0;
  {
    std::unique_lock lock(slot.mutex);
    generation = ++slot.generation;
    slot.changed.notify_all();
    slot.changed.wait(lock, [&] { return !slot.worker_alive; });
  }

  Result<std::unique_ptr<audio::AudioStream>> stream = device->build_input_stream(
      audio::StreamFormat{.channels = 1, .sample_rate = kSampleRate},
      [samples](std::span<const float> block) { samples->append(block); },
      [](const std::string& message) { std::cerr << "[Whisper] Audio stream error: " << message << "\n"; });
  if (!stream) {
    state.running = false;
    return error("Failed to build audio stream: " + stream.error() + ". Check microphone permissions.");
  }
  if (Status started = (*stream)->start(); !started) {
    state.running = false;
    return error("Failed to start audio stream: " + started.error());
  }

  std::optional<StreamHolder> replaced;
  {
    std::lock_guard lock(state.stream_mutex);
    replaced = std::exchange(state.stream, StreamHolder{std::move(*stream), generation});
  }
  replaced.reset();

  {
    std::lock_guard lock(slot.mutex);
    slot.worker_alive = true;
  }
  WorkerInput input{generation,  std::move(model_path_text), std::move(samples), setup.emit,
                    setup.cycle, setup.silence_gate,         setup.recognition};
  // The worker holds the state, so it may outlive this object.
  auto work = [input = std::move(input), state = state_] {
    run_worker(*state, input);
    finish_worker(*state);
  };
  try {
    if (setup.spawn) {
      setup.spawn(std::move(work));
    } else {
      std::thread(std::move(work)).detach();
    }
  } catch (const std::exception& e) {
    finish_worker(state);
    state.running = false;
    release_stream(state, generation);
    return error(std::string("Failed to start the transcription worker: ") + e.what());
  }
  return {};
}

Status Transcriber::stop() {
  if (state_->running.exchange(false)) return {};
  return error("Transcription is not running");
}

bool Transcriber::wait_until_idle(std::chrono::milliseconds timeout) {
  WorkerSlot& slot = state_->slot;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(slot.mutex);
  // The flag changes without notice (stop does not wake anyone), so look again now and then.
  while (slot.worker_alive || state_->running) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    slot.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

bool Transcriber::running() const {
  return state_->running;
}

bool Transcriber::holds_stream() const {
  std::lock_guard lock(state_->stream_mutex);
  return state_->stream.has_value();
}

}  // namespace kinlet::whisper
