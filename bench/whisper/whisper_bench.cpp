// Speech recognition costs with a model of tiny.en's exact shape (random weights, generated here):
// loading, one five-second cycle with the transcription's parameters at 4 and at 2 threads, peak
// memory, and the CPU the running transcription uses on a silent microphone with and without the
// silence gate. Figures are printed as ratios against references measured in the same run (the
// audio's own duration for recognition, the gated run for the ungated one).
//
//   bench_whisper [--short] [--model PATH]
//
// --short: one recognition per setting and two cycles per silence run (the test stage's mode).
// --model: a real ggml-tiny.en.bin to use instead of the generated one.
// The silence runs need a PulseAudio server with a default source that stays silent (the test
// stage starts one); without one they are skipped.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/audio/pulse_audio_source.h"
#include "whisper/model_generator.h"
#include "whisper/recognizer.h"
#include "whisper/silence_gate.h"
#include "whisper/transcription.h"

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

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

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
  if (kinlet::Status started = start_transcription(setup); !started) {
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
  (void)stop_transcription();
  wait_until_idle(std::chrono::minutes(1));
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false;
  fs::path real_model;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      short_mode = true;
    } else if (arg == "--model" && i + 1 < argc) {
      real_model = argv[++i];
    } else {
      std::cerr << "usage: bench_whisper [--short] [--model PATH]\n";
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

  const std::vector<float> audio = speech_samples(dir);
  const auto t_load = Clock::now();
  auto recognizer = Recognizer::load(model);
  if (!recognizer) {
    std::cerr << "bench_whisper: " << recognizer.error() << "\n";
    return 1;
  }
  std::printf("model load: %.2f s\n", seconds_since(t_load));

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
  std::vector<double> cycle_seconds;
  for (const Setting& setting : settings) {
    if (short_mode && setting.fallback && setting.threads == 2) {
      cycle_seconds.push_back(0);
      continue;
    }
    std::vector<double> times;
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
    std::printf("one 5 s cycle, %s, %d threads: %.2f s (real-time factor %.2f)\n", setting.name,
                setting.threads, cycle_seconds.back(), cycle_seconds.back() / 5.0);
  }
  std::printf("one pass, 2 threads / 4 threads: %.2fx\n", cycle_seconds[1] / cycle_seconds[0]);
  if (cycle_seconds[3] > 0) {
    std::printf("product parameters, 2 threads / 4 threads: %.2fx\n", cycle_seconds[3] / cycle_seconds[2]);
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
  std::printf("peak RSS after recognition: %.0f MB\n", peak_rss_mb());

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
    std::printf("peak RSS with the worker: %.0f MB\n", peak_rss_mb());
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
