// The platform's microphone: a default input device that opens a capture stream of 32-bit float
// samples and hands each delivered block to a callback. The transcription uses it through this
// interface only; each program's main builds the host (PulseAudio here) and hands it in, and tests
// run the same implementation against a PulseAudio server of their own.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace kinlet::audio {

struct StreamFormat {
  int channels = 1;
  int sample_rate = 16000;  // samples are 32-bit floats, interleaved when there are several channels
};

// Called on the audio layer's capture thread, once per delivered block.
using SamplesCallback = std::function<void(std::span<const float>)>;
// Called on the capture thread when the audio layer reports a problem with a running stream.
using StreamErrorCallback = std::function<void(const std::string&)>;

// An open capture stream. Destroying it stops capture and releases the device; it may be destroyed
// on any thread, and no callback runs after the destructor returns.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The device's human-readable name, or the audio layer's error in reading it.
  virtual Result<std::string> name() const = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamFormat& format,
                                                                  SamplesCallback on_samples,
                                                                  StreamErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default microphone; none when there is no audio system or no input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // Whether a sound server answers at all: without one, "no microphone" would send the user looking
  // at devices and permissions for nothing.
  virtual bool sound_server_running() { return true; }
};

// The platform's audio layer: PulseAudio (which PipeWire also serves). Connects per use, so building
// one costs nothing until a recording starts.
std::unique_ptr<AudioHost> make_default_audio_host();

}  // namespace kinlet::audio
