// A private PulseAudio daemon for one test suite: its own runtime and home directories, reached
// through PULSE_SERVER, with a null sink "speech" whose monitor is remapped into a virtual
// microphone that is the default source. Playing a WAV into "speech" is then what the microphone
// hears. Stopped and cleaned up when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace kinlet::test_support {

enum class PulseSetup {
  VirtualMicrophone,  // null sink + remapped monitor as default source
  OutputOnly,         // a null sink only: the only source is a monitor
};

class PulseServer {
 public:
  explicit PulseServer(PulseSetup setup = PulseSetup::VirtualMicrophone);
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Plays a WAV file into the "speech" sink and waits until it has been played.
  bool play(const std::filesystem::path& wav) const;
  // Recording streams open on the server (what holds a microphone).
  int recording_streams() const;

 private:
  std::filesystem::path dir_;
  std::string server_;
  pid_t pid_ = -1;
  std::string failure_;
  std::optional<ScopedEnv> pulse_server_env_;
};

// Runs a shell command with the given PULSE_SERVER; answers its exit status and output.
std::pair<int, std::string> run_command(const std::string& command);

}  // namespace kinlet::test_support
