/*
 * Loads a whisper.cpp model once and turns each audio chunk into text with a state made for that
 * call alone, so no decoding history carries from one chunk to the next. Loading checks the
 * processor, silences library logs, loads ggml's CPU module and checks the file, in that order,
 * before whisper.cpp sees the path. Transcription sets greedy, English, single-segment decoding,
 * hooks a logits filter only for the benchmark knobs, runs the pass inside a try, and hands the
 * segment texts to chunk_text.
 */
#include "whisper/recognizer.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "whisper/chunk_text.h"
#include "whisper/cpu_backend.h"
#include "whisper/model_check.h"
#include "whisper/processor_check.h"

namespace kinlet::whisper {
namespace {

// The benchmark knobs' bookkeeping, seen once per decoded token.
struct DecodeWatch {
  int hold_end_until = 0;  // tokens before which the end of the text is held back
  // Reported through RecognitionOptions::decoded_tokens after the pass.
  int decoded = 0;
};

// Counts every call and, while n_tokens is below hold_end_until, sets the end-of-text logit to
// minus infinity so greedy decoding cannot choose it; with hold_end_until 0 nothing is masked.
void watch_decoding(whisper_context* context, whisper_state*, const whisper_token_data*, int n_tokens,
                    float* logits, void* data) {
  auto* watch = static_cast<DecodeWatch*>(data);
  ++watch->decoded;
  if (n_tokens < watch->hold_end_until) logits[whisper_token_eot(context)] = -INFINITY;
}

// Frees the per-call state on every return path out of transcribe, errors included.
struct StateDeleter {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

int default_recognition_threads() {
  // hardware_concurrency() answers 0 when it cannot tell.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // Clamped to 1..4: an unknown count (0) and one core give one thread, two cores give two, eight
  // give four.
  return std::clamp(cores, 1, 4);
}

void Recognizer::ContextDeleter::operator()(whisper_context* c) const {
  whisper_free(c);
}

void silence_whisper_logs() {
  // Repeated loads, from any thread, install the handlers only once.
  static std::once_flag once;
  std::call_once(once, [] {
    // Captures nothing, so it converts to the plain function pointer both setters take.
    const auto discard = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

Result<Recognizer> Recognizer::load(const std::filesystem::path& path) {
  // First, so an unsupported processor is named before any module or file is looked at.
  if (Status processor = check_speech_processor(); !processor) return error(processor.error());
  silence_whisper_logs();
  // Without a CPU module ggml has no device to run on, and whisper.cpp would fail far less clearly.
  if (auto backend = load_cpu_backend(); !backend) return error(backend.error());
  if (Status checked = check_model_file(path); !checked) return error(checked.error());
  // CPU only, without flash attention or DTW token timestamps; every other setting keeps
  // whisper.cpp's defaults.
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.dtw_token_timestamps = false;
  whisper_context* context = nullptr;
  try {
    // Loads the weights without a state; each transcribe call creates its own.
    context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception& e) {
    return error(e.what());
  }
  // Covers failures reported by a null context rather than an exception.
  if (!context) return error("whisper.cpp could not load the model file");
  return Recognizer(std::unique_ptr<whisper_context, ContextDeleter>(context));
}

Result<std::string> Recognizer::transcribe(std::span<const float> samples,
                                           const RecognitionOptions& options) const {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = options.threads;
  params.language = "en";
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // Each chunk is decoded without the text of earlier ones as a prompt.
  params.no_context = true;
  params.single_segment = true;
  params.max_tokens = options.max_tokens;
  // A zero increment leaves no higher temperature to fall back to.
  if (!options.temperature_fallback) params.temperature_inc = 0.0f;
  params.no_timestamps = !options.timestamps;
  // With decode_to_limit and max_tokens 64, the end token stays masked until 64 tokens; watch
  // lives in this frame, which outlasts the whole pass, so its address is valid user data.
  DecodeWatch watch{options.decode_to_limit ? options.max_tokens : 0, 0};
  // Installed only when a knob needs it, so ordinary passes run without the per-token callback.
  if (options.decode_to_limit || options.decoded_tokens != nullptr) {
    params.logits_filter_callback = watch_decoding;
    params.logits_filter_callback_user_data = &watch;
  }

  std::unique_ptr<whisper_state, StateDeleter> state;
  try {
    state.reset(whisper_init_state(context_.get()));
  } catch (const std::exception& e) {
    return error(std::string("Failed to create state: ") + e.what());
  }
  // A null state without an exception gets the same prefix as a thrown one.
  if (!state) return error("Failed to create state: whisper.cpp could not allocate a recognizer state");

  int status = 0;
  try {
    // whisper.cpp throws on some model quirks (a vocabulary without the lone space, for one); an
    // exception must not end the worker thread and with it the process.
    status = whisper_full_with_state(context_.get(), state.get(), params, samples.data(),
                                     static_cast<int>(samples.size()));
  } catch (const std::exception& e) {
    return error(std::string("Transcription error: ") + e.what());
  }
  if (status != 0)
    return error("Transcription error: whisper_full failed with code " + std::to_string(status));

  const int n_segments = whisper_full_n_segments_from_state(state.get());
  // Written even when the pass produced no segments.
  if (options.decoded_tokens != nullptr) *options.decoded_tokens = watch.decoded;
  std::vector<std::optional<std::string>> segments;
  // Guards the size_t cast against a negative count.
  segments.reserve(static_cast<size_t>(std::max(n_segments, 0)));
  for (int i = 0; i < n_segments; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    // A null segment text is kept as an empty entry so chunk_text decides how to treat it.
    segments.push_back(text ? std::optional<std::string>(text) : std::nullopt);
  }
  return chunk_text(segments);
}

}  // namespace kinlet::whisper
