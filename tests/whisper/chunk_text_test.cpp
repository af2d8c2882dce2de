/*
 * Checks three parts of the speech code with table-driven cases: chunk_text on transcript
 * segments, the clock text format, and may_contain_speech on synthetic 16 kHz audio built from
 * tones, pseudo-random noise and silence.
 */
#include "whisper/chunk_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "whisper/silence_gate.h"

namespace kinlet::whisper {
namespace {

TEST(ChunkText, TrimsFiltersAndJoins) {
  using Segments = std::vector<std::optional<std::string>>;
  // The expected outputs show segments trimmed, placeholder and blank segments dropped, nullopt
  // skipped, and the rest joined with single spaces while inner spacing is kept.
  const std::vector<std::pair<Segments, std::string>> cases = {
      {{" Hello there. ", " How are you? "}, "Hello there. How are you?"},
      {{" [BLANK_AUDIO]"}, ""},
      {{"...", "(silence)", "[BLANK_AUDIO]", "  ", ""}, ""},
      {{" ... really", "[BLANK_AUDIO] "}, "... really"},  // only whole-segment placeholders go
      {{std::nullopt, " Still here."}, "Still here."},    // an unreadable segment is skipped
      {{"\tTabs\n", "and  inner  spaces "}, "Tabs and  inner  spaces"},
      {{}, ""},
  };
  for (const auto& [segments, expected] : cases) EXPECT_EQ(chunk_text(segments), expected);
}

TEST(LocalTimeText, IsHoursMinutesSeconds) {
  EXPECT_TRUE(std::regex_match(local_time_text(), std::regex(R"(\d\d:\d\d:\d\d)")));
}

std::vector<float> tone(double seconds, float amplitude, double hz = 220) {
  // Sized at 16000 samples per second, so 0.4 seconds gives 6400 samples of a sine at hz.
  std::vector<float> out(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * hz * double(i) / 16000));
  }
  return out;
}

std::vector<float> noise(double seconds, float amplitude, unsigned seed = 7) {
  std::vector<float> out(static_cast<size_t>(seconds * 16000));
  for (float& s : out) {
    // One linear congruential step. The top 24 bits of seed divided by 2^23 fall in [0, 2),
    // shifted to [-1, 1) before scaling.
    seed = seed * 1664525u + 1013904223u;
    s = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SilenceGate, PassesVoiceAndStopsSilence) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool speech;
  };
  // Each mixed case totals 80000 samples, 5 seconds: 40000 + 6400 + 33600 for the word, and 40000
  // + 960 + 39040 for the 60 ms click. The 100-sample case lasts 6.25 ms.
  const std::vector<Case> cases = {
      {"digital silence", std::vector<float>(80000, 0.0f), false},
      {"quiet hiss", noise(5, 0.002f), false},
      {"steady room noise", noise(5, 0.05f), false},
      {"a word in silence",
       concat({std::vector<float>(40000, 0.0f), tone(0.4, 0.2f), std::vector<float>(33600, 0.0f)}), true},
      {"a word over hiss", concat({noise(2, 0.002f), tone(0.5, 0.1f), noise(2.5, 0.002f, 9)}), true},
      {"a click",
       concat({std::vector<float>(40000, 0.0f), tone(0.06, 0.5f), std::vector<float>(39040, 0.0f)}), false},
      {"too short to tell", std::vector<float>(100, 0.5f), false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_contain_speech(c.samples), c.speech) << c.name;
}

}  // namespace
}  // namespace kinlet::whisper
