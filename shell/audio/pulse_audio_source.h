// PulseAudio capture: the server's default source as the default microphone, read through the
// simple API on a capture thread of the stream's own.
#pragma once

#include <memory>

#include "shell/audio/audio_host.h"

namespace kinlet::audio {

// Connects per use; never starts a server of its own. A monitor of an output (what the speakers
// play) does not count as a microphone.
class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override;
  bool sound_server_running() override;
};

}  // namespace kinlet::audio
