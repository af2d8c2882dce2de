// whisper.cpp behind a small surface: a model loaded once, and one chunk of audio at a time turned
// into text with a fresh recognizer state.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

struct whisper_context;

namespace kinlet::whisper {

// Four threads, or one per core where there are fewer: more threads than cores make ggml's workers
// wait on each other (four are 16% slower than two on two cores). On four cores or more this is
// four, as before.
int default_recognition_threads();

struct RecognitionOptions {
  int threads = default_recognition_threads();
  // Test and benchmark knobs; the transcription itself uses whisper.cpp's defaults (0 = no limit,
  // temperature fallback on).
  int max_tokens = 0;
  bool temperature_fallback = true;
  // Benchmark knobs for equal work against another build: with a token limit, the end of the text
  // is held back until the limit is reached, so every run decodes exactly `max_tokens` tokens; and
  // when set, `decoded_tokens` receives how many tokens the pass decoded.
  bool decode_to_limit = false;
  int* decoded_tokens = nullptr;
  // Benchmark knob that whisper-cli has too (-nt): no timestamp tokens. With random weights the
  // text then runs on to the decoder's limit, a decoder-bound pass.
  bool timestamps = true;
};

class Recognizer {
 public:
  // Checks the file first (whisper.cpp aborts the process on some malformed files), then loads it
  // on the CPU. The error is the reason the model cannot be used.
  static Result<Recognizer> load(const std::filesystem::path& path);

  // One chunk of 16 kHz mono samples: greedy decoding, English, no context from earlier chunks,
  // one segment. Answers the chunk text (possibly empty) or the failing step's error with its
  // "Failed to create state: " / "Transcription error: " prefix.
  Result<std::string> transcribe(std::span<const float> samples,
                                 const RecognitionOptions& options = {}) const;

 private:
  struct ContextDeleter {
    void operator()(whisper_context* c) const;
  };
  explicit Recognizer(std::unique_ptr<whisper_context, ContextDeleter> context)
      : context_(std::move(context)) {}

  std::unique_ptr<whisper_context, ContextDeleter> context_;
};

// whisper.cpp and ggml write their own progress and diagnostics to standard error; the program's
// diagnostics are single tagged lines, so theirs are silenced (once per process).
void silence_whisper_logs();

}  // namespace kinlet::whisper
