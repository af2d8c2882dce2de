// Samples shared by the capture callback (which appends a block at a time) and the transcription
// worker (which takes everything out once per cycle). Unbounded by design: a cycle takes out what
// arrived since the previous one.
#pragma once

#include <mutex>
#include <span>
#include <vector>

namespace kinlet::whisper {

class SampleBuffer {
 public:
  void append(std::span<const float> block) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), block.begin(), block.end());
  }
  std::vector<float> take_all() {
    std::vector<float> out;
    std::lock_guard lock(mutex_);
    out.swap(samples_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
};

}  // namespace kinlet::whisper
