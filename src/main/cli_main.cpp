// quarn-kinlet-cli: the command line alone. It answers what `quarn-kinlet` answers without a
// window (--invoke, --version, --help, --transcribe) through the same command table and dispatcher,
// but links none of the desktop's libraries: a script pays milliseconds a call, not the loading of
// GTK and WebKit.
#include <iostream>
#include <string>
#include <vector>

#include "main/app_handle.h"
#include "main/cli.h"
#include "shell/audio/audio_host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto audio = kinlet::audio::make_default_audio_host();
  auto start = kinlet::app::answer_command_line(args, std::cout, std::cerr,
                                                {.program = "quarn-kinlet-cli",
                                                 .window = false,
                                                 .launcher_badge = kinlet::app::show_launcher_badge,
                                                 .audio = audio.get()});
  if (const int* status = std::get_if<int>(&start)) return *status;
  std::cerr
      << "quarn-kinlet-cli runs one command without a window (see --help); the window is quarn-kinlet\n";
  return 2;
}
