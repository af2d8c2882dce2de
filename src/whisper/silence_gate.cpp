/*
 * Judges whether a chunk may hold speech from 20 ms frame loudness measured against the chunk's
 * own quiet frames, so a steady background hum raises the threshold with it.
 */
#include "whisper/silence_gate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kinlet::whisper {

bool may_contain_speech(std::span<const float> samples, const SilenceGateOptions& options) {
  const size_t frame = static_cast<size_t>(options.sample_rate) / 50;  // 20 ms
  // A rate below 50 gives a zero frame; that, or a chunk shorter than one frame, counts as no
  // speech. Trailing samples short of a whole frame are ignored.
  if (frame == 0 || samples.size() < frame) return false;
  std::vector<float> levels;
  levels.reserve(samples.size() / frame);
  for (size_t start = 0; start + frame <= samples.size(); start += frame) {
    double energy = 0;
    for (size_t i = start; i < start + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(static_cast<float>(std::sqrt(energy / static_cast<double>(frame))));
  }
  std::vector<float> sorted = levels;
  // Tenth percentile: 250 frames (5 s at 16 kHz) give index 25, the 26th quietest; fewer than 10
  // frames use the quietest.
  const size_t tenth = sorted.size() / 10;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(tenth), sorted.end());
  const float quiet_floor = sorted[tenth];
  // A quiet floor of 0.002 gives max(0.003, 0.006) = 0.006.
  const float threshold = std::max(options.absolute_floor, options.above_quiet_floor * quiet_floor);
  const auto voiced = static_cast<size_t>(
      std::count_if(levels.begin(), levels.end(), [threshold](float level) { return level >= threshold; }));
  // At 16 kHz a frame is 320 samples, so 10 voiced frames make 0.2 s, the default minimum.
  const double voiced_seconds = static_cast<double>(voiced * frame) / options.sample_rate;
  return voiced_seconds >= options.min_voiced_seconds;
}

}  // namespace kinlet::whisper
