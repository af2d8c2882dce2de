// The command line: `quarn-kinlet --invoke NAME [JSON-ARGS]` runs one command of the table
// through the same dispatcher as the window, without opening one.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"
#include "main/command.h"

namespace kinlet::app {

struct CliOptions {
  bool help = false;
  bool version = false;
  bool automation = false;  // started by a WebDriver: let it control the web view
  bool toggle = false;      // show or hide the running window (start the app if none runs)
  std::optional<std::string> invoke_name;
  std::string invoke_args = "{}";
  std::optional<std::string> screenshot_path;  // save a picture of the window once the UI is ready
  std::optional<std::string> screenshot_when;  // a CSS selector the page must also show first
  std::optional<int> transcribe_seconds;       // run a transcription this long and print its events
};

// What each program's main builds from its platform and hands to the commands.
struct PlatformServices {
  // The program's name, said in its help and before its errors.
  std::string_view program = "quarn-kinlet";
  // The program opens a window (quarn-kinlet); without one it takes the window's options as errors.
  bool window = true;
  // Sets the launcher badge without a window; empty: no badge.
  std::function<void(uint32_t)> launcher_badge;
  // The microphone; none: speech has no input device.
  audio::AudioHost* audio = nullptr;
};

// Parses argv; an error text for an unknown or incomplete option, or one of the window's options
// given to a program without a window.
Result<CliOptions> parse_cli(const std::vector<std::string>& args, bool window = true);

std::string usage_text(std::string_view program = "quarn-kinlet", bool window = true);

// `--transcribe SECONDS`: listens to the microphone for that long and prints each transcription
// event as a JSON line; a way for users to check their microphone and the speech model.
int run_transcribe(const CliOptions& options, const config::Settings& settings,
                   const PlatformServices& platform, std::ostream& out, std::ostream& err);

// Says in plain words where `text` stops being JSON (`byte`: the parser's 1-based position) and why.
std::string describe_json_error(std::string_view text, std::size_t byte, std::string_view library_message);

// What the command line prints in place of a bearer token in an answer.
inline constexpr std::string_view kHiddenToken = "(hidden)";

// Runs one command; prints the JSON answer on `out`, events and diagnostics on `err`. Waits for
// background work the command started. Answers the exit status: 0 success, 1 failure or refusal.
int run_invoke(const CliOptions& options, const config::Settings& settings, std::ostream& out,
               std::ostream& err, const PlatformServices& platform = {});

// The exit status of a start that could not begin (settings that do not load, a shell that fails).
inline constexpr int kStartupFailure = 101;

// A start that wants the window: what the window app is started with.
struct WindowRequest {
  CliOptions options;
  config::Settings settings;
};

// What both binaries do first: parses `args` and answers --help, --version, --transcribe and
// --invoke (and refusals) with an exit status; a plain start answers the window request instead.
std::variant<int, WindowRequest> answer_command_line(const std::vector<std::string>& args, std::ostream& out,
                                                     std::ostream& err, const PlatformServices& platform);

}  // namespace kinlet::app
