// Speech recognition costs with a model of tiny.en's exact shape (random weights, generated here):
// loading, one five-second cycle with the transcription's parameters at 4 and at 2 threads, peak
// memory, and the CPU the running transcription uses on a silent microphone with and without the
// silence gate. Figures are printed as ratios against references measured in the same run (the
// audio's own duration for recognition, the gated run for the ungated one, and whisper.cpp's own
// `whisper-cli` built with upstream's Release defaults, -march=native, from the same sources for
// the cycle and for a decoder-bound pass). It names the CPU module ggml runs on and the processor's
// instruction sets that chose it.
//
//   bench_whisper [--short] [--model PATH] [--reference-cli PATH]
//   bench_whisper --generate PATH [--miniature]   (only write a random-weight model file)
//
// --short: one recognition per setting and two cycles per silence run (the test stage's mode).
// --model (or KINLET_WHISPER_MODEL): a real ggml-tiny.en.bin to use instead of the generated one;
// then the word error rate on espeak-ng sentences is measured too.
// --reference-cli: the reference whisper-cli (default: the one the build's whisper_cli_reference
// target makes; `cmake --build BUILD --target whisper_cli_reference`). Skipped when missing.
// The silence runs need a PulseAudio server with a default source that stays silent (the test
// stage starts one); without one they are skipped.
#include <sys/resource.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/audio/pulse_audio_source.h"
#include "whisper/cpu_backend.h"
#include "whisper/model_generator.h"
#include "whisper/processor_check.h"
#include "whisper/recognizer.h"
#include "whisper/silence_gate.h"
#include "whisper/transcription.h"

// The reference whisper-cli this build makes (bench/whisper/CMakeLists.txt); none when built alone.
#ifndef KINLET_WHISPER_CLI_REFERENCE
#define KINLET_WHISPER_CLI_REFERENCE ""
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kinlet::whisper;

constexpr size_t kCycleSamples = 80000;  // five seconds at 16 kHz

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory now, from /proc (the process's own peak would include the model generator's
// buffers, which the app never has).
double rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The highest resident memory seen while the object lives (sampled every 10 ms).
class RssSampler {
 public:
  RssSampler()
      : thread_([this] {
          while (!done_) {
            const double now = rss_mb();
            double seen = peak_;
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~RssSampler() { stop(); }
  double stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// Five seconds of espeak-ng speech at 16 kHz (a tone sequence when espeak-ng or sox is missing).
std::vector<float> speech_samples(const fs::path& dir) {
  const fs::path wav = dir / "speech.wav";
  const fs::path raw = dir / "speech.f32";
  const std::string command =
      "espeak-ng -w '" + wav.string() +
      "' 'The quick brown fox jumps over the lazy dog. Please send the prompt now.' && "
      "sox '" +
      wav.string() + "' -t raw -r 16000 -c 1 -e floating-point -b 32 '" + raw.string() + "' 2>/dev/null";
  std::vector<float> samples;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    float value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  } else {
    std::cerr << "bench_whisper: espeak-ng/sox unavailable, using tones\n";
    for (size_t i = 0; i < kCycleSamples; ++i) {
      samples.push_back(0.2f * static_cast<float>(std::sin(0.1 * double(i) * (1 + (i / 8000) % 3))));
    }
  }
  samples.resize(kCycleSamples, 0.0f);
  return samples;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Samples rounded to 16-bit PCM, as a WAV file holds them: both sides of the reference comparison
// then recognise exactly the same audio.
std::vector<float> rounded_to_pcm16(const std::vector<float>& samples) {
  std::vector<float> rounded;
  rounded.reserve(samples.size());
  for (float sample : samples) {
    rounded.push_back(std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f) / 32767.0f);
  }
  return rounded;
}

void write_wav_pcm16(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(16000);
  put32(16000 * 2);
  put16(2);
  put16(16);
  out.write("data", 4);
  put32(data_bytes);
  for (float sample : samples)
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample * 32767.0f))));
}

// One run of the reference whisper-cli: its own timings (whisper_print_timings) of the encoder and
// of the work after loading the model, in seconds; negative when the run failed.
struct CliTimes {
  double encode = -1;
  double cycle = -1;
  int decoded_tokens = 0;
};

double number_after_equals(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? -1 : std::atof(line.c_str() + eq + 1);
}

// "decode time = 123.45 ms / 219 runs (...)": the runs, one per decoded token.
int runs_after_slash(const std::string& line) {
  const size_t slash = line.find('/');
  return slash == std::string::npos ? 0 : std::atoi(line.c_str() + slash + 1);
}

// One run of the reference whisper-cli with `options` beyond the shared ones: one greedy pass
// without temperature fallback, English, and without flash attention (whisper-cli's default, off in
// the recognizer), the same work as the recognizer's.
CliTimes run_reference_cli(const fs::path& cli, const fs::path& model, const fs::path& wav, int threads,
                           const std::string& options) {
  const std::string command = "'" + cli.string() + "' -m '" + model.string() + "' -f '" + wav.string() +
                              "' -t " + std::to_string(threads) + " -l en -nf -nfa -bs 1 -bo 1 " + options +
                              " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  double load_ms = -1;
  double encode_ms = -1;
  double total_ms = -1;
  int decoded_tokens = 0;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string line = buffer;
    if (line.find("load time =") != std::string::npos) load_ms = number_after_equals(line);
    if (line.find("encode time =") != std::string::npos) encode_ms = number_after_equals(line);
    if (line.find("total time =") != std::string::npos) total_ms = number_after_equals(line);
    if (line.find("decode time =") != std::string::npos) decoded_tokens = runs_after_slash(line);
  }
  if (pclose(pipe) != 0 || load_ms < 0 || encode_ms < 0 || total_ms < 0) return {};
  return {encode_ms / 1000.0, (total_ms - load_ms) / 1000.0, decoded_tokens};
}

// Our build's encoder on the same audio: one encoder pass timed on its own, as whisper-cli times it.
double our_encoder_seconds(whisper_context* context, const std::vector<float>& audio, int threads) {
  if (whisper_pcm_to_mel(context, audio.data(), static_cast<int>(audio.size()), threads) != 0) return -1;
  const auto t0 = Clock::now();
  if (whisper_encode(context, 0, threads) != 0) return -1;
  return seconds_since(t0);
}

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};

// Seconds of the same work here and in whisper-cli, one pair per round, and the tokens decoded.
struct Paired {
  std::vector<double> ours;
  std::vector<double> theirs;
  int our_tokens = 0;
  int their_tokens = 0;
};

// "<ours> here, <theirs> whisper-cli: <ratio of the medians>x (rounds <lowest>-<highest>x)", the
// rounds' spread from each round's own ratio; times as the real-time factor of five seconds or in ms.
void print_paired(const char* label, const Paired& paired, bool as_rtf, const char* target) {
  std::vector<double> ratios;
  for (size_t i = 0; i < paired.ours.size(); ++i) ratios.push_back(paired.ours[i] / paired.theirs[i]);
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  const double ours = median(paired.ours);
  const double theirs = median(paired.theirs);
  if (as_rtf) {
    std::printf("  %s: RTF %.3f here, RTF %.3f whisper-cli: %.2fx (rounds %.2f-%.2fx)%s\n", label, ours / 5.0,
                theirs / 5.0, ours / theirs, *lowest, *highest, target);
  } else {
    std::printf("  %s: %.0f ms here, %.0f ms whisper-cli: %.2fx (rounds %.2f-%.2fx)%s\n", label, ours * 1000,
                theirs * 1000, ours / theirs, *lowest, *highest, target);
  }
}

// Interleaved rounds of the reference whisper-cli and this build on the same audio, model and
// threads; medians and spreads. Two kinds of work:
//  - the transcription's cycle: whisper-cli decodes until its text ends, and this side holds its end
//    back until it has decoded as many tokens (random weights end their text wherever their rounding
//    takes them, which differs between the builds). With random weights that is a handful of
//    tokens, so this is mostly the encoder;
//  - decoder-bound: both sides without timestamp tokens (-nt, and the same whisper.cpp parameter
//    here), with which random weights run on to the decoder's limit; this side again holds its end
//    back until it has decoded as many tokens as the reference's last run. Which side goes first
//    alternates between rounds.
// Answers false when a run failed.
bool compare_with_reference_cli(const fs::path& cli, const fs::path& model, const Recognizer& recognizer,
                                const std::vector<float>& audio, const fs::path& dir, int rounds) {
  if (cli.empty() || !fs::exists(cli)) {
    std::printf(
        "reference whisper-cli comparison skipped (not built: cmake --build BUILD --target "
        "whisper_cli_reference)\n");
    return true;
  }
  const int threads = default_recognition_threads();
  const fs::path wav = dir / "cycle.wav";
  write_wav_pcm16(wav, audio);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  std::unique_ptr<whisper_context, ContextFree> context(
      whisper_init_from_file_with_params(model.c_str(), params));
  if (!context) {
    std::cerr << "bench_whisper: the model did not load for the encoder timing\n";
    return false;
  }
  int reference_tokens = 0;  // the last decoder-bound reference run's
  Paired encoder, cycle, decoder_bound;
  const auto failed = [&](const char* what) {
    std::cerr << "bench_whisper: " << what << " failed in the reference comparison (" << cli << ")\n";
    return false;
  };
  for (int r = 0; r < rounds; ++r) {
    const bool reference_first = r % 2 == 0;
    // The cycle: the reference first decides how many tokens both sides decode.
    const CliTimes reference = run_reference_cli(cli, model, wav, threads, "");
    if (reference.cycle < 0) return failed("whisper-cli");
    int decoded = 0;
    const auto t0 = Clock::now();
    auto text = recognizer.transcribe(audio, RecognitionOptions{.threads = threads,
                                                                .max_tokens = reference.decoded_tokens,
                                                                .temperature_fallback = false,
                                                                .decode_to_limit = true,
                                                                .decoded_tokens = &decoded});
    cycle.ours.push_back(seconds_since(t0));
    if (!text) return failed("recognition");
    cycle.theirs.push_back(reference.cycle);
    cycle.our_tokens = std::max(cycle.our_tokens, decoded);
    cycle.their_tokens = std::max(cycle.their_tokens, reference.decoded_tokens);
    const double encode = our_encoder_seconds(context.get(), audio, threads);
    if (encode < 0) return failed("the encoder");
    encoder.ours.push_back(encode);
    encoder.theirs.push_back(reference.encode);

    CliTimes forced;
    const auto run_reference = [&] { forced = run_reference_cli(cli, model, wav, threads, "-nt"); };
    std::optional<double> ours;
    int forced_tokens = 0;
    const auto run_ours = [&] {
      const auto t1 = Clock::now();
      auto forced_text = recognizer.transcribe(audio, RecognitionOptions{.threads = threads,
                                                                         .max_tokens = reference_tokens,
                                                                         .temperature_fallback = false,
                                                                         .decode_to_limit = true,
                                                                         .decoded_tokens = &forced_tokens,
                                                                         .timestamps = false});
      if (forced_text) ours = seconds_since(t1);
    };
    if (reference_first) {
      run_reference();
      reference_tokens = forced.decoded_tokens;
      run_ours();
    } else {
      run_ours();
      run_reference();
      reference_tokens = forced.decoded_tokens;
    }
    if (forced.cycle < 0) return failed("whisper-cli (decoder-bound)");
    if (!ours) return failed("recognition (decoder-bound)");
    decoder_bound.ours.push_back(*ours);
    decoder_bound.theirs.push_back(forced.cycle);
    decoder_bound.our_tokens = std::max(decoder_bound.our_tokens, forced_tokens);
    decoder_bound.their_tokens = std::max(decoder_bound.their_tokens, forced.decoded_tokens);
  }
  std::printf(
      "against whisper-cli (upstream Release defaults, -march=native, same sources), one pass, %d threads, "
      "%d interleaved rounds:\n",
      threads, rounds);
  print_paired("encoder", encoder, false, "");
  std::printf(
      "  5 s cycle, transcription's parameters: tokens decoded %d here, %d whisper-cli%s\n", cycle.our_tokens,
      cycle.their_tokens,
      cycle.their_tokens < 10 ? " (random weights end the text at once: this measures the encoder)" : "");
  print_paired("5 s cycle", cycle, true, " (target <= 1.0x)");
  std::printf("  decoder-bound (no timestamp tokens): tokens decoded %d here, %d whisper-cli\n",
              decoder_bound.our_tokens, decoder_bound.their_tokens);
  print_paired("decoder-bound 5 s cycle", decoder_bound, true, "");
  return true;
}

// CPU share of the whole process while a transcription runs `cycles` cycles on the default source.
double silent_run_cpu_share(const fs::path& model, bool gate, int cycles) {
  kinlet::audio::PulseAudioHost audio;
  TranscriptionSetup setup;
  setup.model_path = model;
  setup.audio = &audio;
  setup.silence_gate = gate;
  std::mutex mutex;
  std::condition_variable running;
  bool is_running = false;
  setup.emit = [&](std::string_view event, const Json& payload) {
    if (event == "transcription-status" && payload == "running") {
      std::lock_guard lock(mutex);
      is_running = true;
      running.notify_all();
    }
  };
  kinlet::whisper::Transcriber transcriber;
  if (kinlet::Status started = transcriber.start(setup); !started) {
    std::cerr << "bench_whisper: " << started.error() << "\n";
    return -1;
  }
  {
    std::unique_lock lock(mutex);
    running.wait_for(lock, std::chrono::seconds(60), [&] { return is_running; });
  }
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(setup.cycle * cycles + std::chrono::milliseconds(500));
  const double share = (cpu_seconds() - cpu0) / seconds_since(t0);
  (void)transcriber.stop();
  transcriber.wait_until_idle(std::chrono::minutes(1));
  return share;
}

// Words of a text, lower case, punctuation dropped.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Word-level edit distance (substitutions, insertions, deletions).
size_t word_errors(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  std::vector<size_t> row(hypothesis.size() + 1);
  for (size_t j = 0; j <= hypothesis.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= reference.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hypothesis.size(); ++j) {
      const size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hypothesis.size()];
}

// espeak-ng sentences through the recognizer; the word error rate over all of them.
void report_word_error_rate(const Recognizer& recognizer, const fs::path& dir) {
  const std::vector<std::string> sentences = {
      "Please open the pull request and review the changes.",
      "The build failed because a test timed out on the server.",
      "Can you refactor this function to make it easier to read?",
      "Send the prompt to my partner and start the session.",
      "We should add a cache in front of the database.",
  };
  size_t errors = 0;
  size_t reference_words = 0;
  for (const std::string& sentence : sentences) {
    const fs::path wav = dir / "sentence.wav";
    const fs::path raw = dir / "sentence.f32";
    const std::string command = "espeak-ng -w '" + wav.string() + "' '" + sentence + "' && sox '" +
                                wav.string() + "' -t raw -r 16000 -c 1 -e floating-point -b 32 '" +
                                raw.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::printf("word error rate skipped (espeak-ng or sox missing)\n");
      return;
    }
    std::vector<float> samples;
    std::ifstream in(raw, std::ios::binary);
    float value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
    auto text = recognizer.transcribe(samples);
    const auto reference = words_of(sentence);
    errors += word_errors(reference, words_of(text ? *text : ""));
    reference_words += reference.size();
    std::printf("  \"%s\" -> \"%s\"\n", sentence.c_str(), text ? text->c_str() : text.error().c_str());
  }
  std::printf("word error rate on %zu espeak-ng sentences: %.1f%%\n", sentences.size(),
              100.0 * static_cast<double>(errors) / static_cast<double>(reference_words));
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false;
  fs::path reference_cli = KINLET_WHISPER_CLI_REFERENCE;
  // A real model from the environment when no --model is given.
  fs::path real_model = std::getenv("KINLET_WHISPER_MODEL") ? std::getenv("KINLET_WHISPER_MODEL") : "";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      short_mode = true;
    } else if (arg == "--model" && i + 1 < argc) {
      real_model = argv[++i];
    } else if (arg == "--reference-cli" && i + 1 < argc) {
      reference_cli = argv[++i];
    } else if (arg == "--generate" && i + 1 < argc) {
      // Only writes a model with random weights (tiny.en's shape, or the tests' miniature one).
      const fs::path out = argv[++i];
      const bool miniature = i + 1 < argc && std::string(argv[i + 1]) == "--miniature";
      auto generated = write_random_model(out, miniature ? miniature_header() : tiny_en_header());
      if (!generated) {
        std::cerr << "bench_whisper: " << generated.error() << "\n";
        return 1;
      }
      std::printf("%s: %.1f MB\n", out.c_str(), double(generated->size) / 1048576.0);
      return 0;
    } else {
      std::cerr << "usage: bench_whisper [--short] [--model PATH] [--reference-cli PATH] | --generate PATH "
                   "[--miniature]\n";
      return 2;
    }
  }
  char pattern[] = "/tmp/kinlet-bench-whisper-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;

  fs::path model = real_model;
  if (model.empty()) {
    model = dir / "ggml-tiny.en.bin";
    const auto t0 = Clock::now();
    auto generated = write_random_model(model, tiny_en_header());
    if (!generated) {
      std::cerr << "bench_whisper: " << generated.error() << "\n";
      return 1;
    }
    std::printf("generated tiny.en-shaped model: %.1f MB in %.2f s\n", double(generated->size) / 1048576.0,
                seconds_since(t0));
  }

  const std::vector<float> audio = rounded_to_pcm16(speech_samples(dir));
  const auto t_load = Clock::now();
  auto recognizer = Recognizer::load(model);
  if (!recognizer) {
    std::cerr << "bench_whisper: " << recognizer.error() << "\n";
    return 1;
  }
  std::printf("model load: %.2f s\n", seconds_since(t_load));
  // Recognizer::load chose ggml's CPU module; this answers the same choice.
  if (auto backend = load_cpu_backend()) {
    std::printf("CPU module: %s (%s); processor: %s\n", backend->variant.c_str(), backend->path.c_str(),
                speech_processor_flags().c_str());
  }

  // The transcription's own parameters include whisper.cpp's temperature fallback: up to six passes
  // of up to 224 tokens when a pass looks unreliable, which random weights always do, so with the
  // generated model that is an upper bound. A real model usually settles in one pass of about 20
  // tokens for five seconds of speech, so one pass of at most 32 tokens is measured too.
  struct Setting {
    const char* name;
    int threads;
    bool fallback;
    int max_tokens;
  };
  const std::vector<Setting> settings = {{"one pass, <= 32 tokens", 4, false, 32},
                                         {"one pass, <= 32 tokens", 2, false, 32},
                                         {"product parameters (fallback, no token limit)", 4, true, 0},
                                         {"product parameters (fallback, no token limit)", 2, true, 0}};
  const int runs = short_mode ? 1 : 3;
  double peak_during_recognition = 0;
  std::vector<double> cycle_seconds;
  for (const Setting& setting : settings) {
    if (short_mode && setting.fallback && setting.threads == 2) {
      cycle_seconds.push_back(0);
      continue;
    }
    std::vector<double> times;
    RssSampler sampler;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      auto text = recognizer->transcribe(audio, RecognitionOptions{.threads = setting.threads,
                                                                   .max_tokens = setting.max_tokens,
                                                                   .temperature_fallback = setting.fallback});
      times.push_back(seconds_since(t0));
      if (!text) {
        std::cerr << "bench_whisper: " << text.error() << "\n";
        status = 1;
      }
    }
    cycle_seconds.push_back(median(times));
    peak_during_recognition = std::max(peak_during_recognition, sampler.stop());
    std::printf("one 5 s cycle, %s, %d threads: %.2f s (real-time factor %.2f)\n", setting.name,
                setting.threads, cycle_seconds.back(), cycle_seconds.back() / 5.0);
  }
  std::printf("one pass, 2 threads / 4 threads: %.2fx\n", cycle_seconds[1] / cycle_seconds[0]);
  if (cycle_seconds[3] > 0) {
    std::printf("product parameters, 2 threads / 4 threads: %.2fx\n", cycle_seconds[3] / cycle_seconds[2]);
  }

  if (!compare_with_reference_cli(reference_cli, model, *recognizer, audio, dir, short_mode ? 3 : 7)) {
    status = 1;
  }

  // The gate's own cost against the recognition it saves.
  std::vector<float> silence(kCycleSamples, 0.0f);
  const auto t_gate = Clock::now();
  const int gate_runs = 200;
  int voiced = 0;
  for (int i = 0; i < gate_runs; ++i) voiced += may_contain_speech(i % 2 ? silence : audio) ? 1 : 0;
  const double gate_seconds = seconds_since(t_gate) / gate_runs;
  std::printf("silence gate per chunk: %.3f ms (%.5f of a 4-thread recognition); speech passed %d/%d\n",
              gate_seconds * 1000, gate_seconds / cycle_seconds[0], voiced, gate_runs / 2);
  std::printf("RSS with the model loaded: %.0f MB at rest, %.0f MB at most during recognition\n", rss_mb(),
              peak_during_recognition);

  if (!real_model.empty()) report_word_error_rate(*recognizer, dir);

  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::printf("silent-microphone runs skipped (no PULSE_SERVER)\n");
  } else {
    const int cycles = short_mode ? 2 : 4;
    const double gated = silent_run_cpu_share(model, true, cycles);
    const double ungated = silent_run_cpu_share(model, false, cycles);
    if (gated < 0 || ungated < 0) {
      status = 1;
    } else {
      std::printf(
          "CPU on a silent microphone, gate on: %.1f%% of one core; gate off: %.1f%% (%.1fx the gated)\n",
          gated * 100, ungated * 100, ungated / std::max(gated, 1e-4));
    }
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
