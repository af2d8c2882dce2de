// Skipping chunks without speech before recognition. whisper spends the same time on five seconds of
// silence as on five seconds of speech, and on silence it tends to invent phrases.
#pragma once

#include <span>

namespace kinlet::whisper {

struct SilenceGateOptions {
  int sample_rate = 16000;
  // Frames of 20 ms whose level (RMS) is at least this far above the chunk's quiet floor, and above
  // an absolute floor, count as voiced.
  float absolute_floor = 0.003f;   // about -50 dBFS
  float above_quiet_floor = 3.0f;  // times the level of the quietest tenth of the frames
  // A chunk needs this much voiced audio in all to be recognized.
  double min_voiced_seconds = 0.2;
};

// True when the chunk may hold speech.
bool may_contain_speech(std::span<const float> samples, const SilenceGateOptions& options = {});

}  // namespace kinlet::whisper
