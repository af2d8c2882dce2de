// The command table's vocabulary: what a command is, what it answers, and what it may use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace kinlet::audio {
class AudioHost;
}

namespace kinlet::app {

using Json = nlohmann::ordered_json;

// One answer of a command: a JSON value on success, a JSON string on failure.
struct Answer {
  bool ok = true;
  Json value;

  static Answer success(Json value) { return Answer{true, std::move(value)}; }
  static Answer failure(std::string message) { return Answer{false, Json(std::move(message))}; }
};

using Reply = std::function<void(Answer)>;

// What the running application offers to command bodies: its events, its dock badge and its data
// directory. The window shell implements it; so does the command-line program.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an application-wide event to every page (and to the command-line program's output).
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void set_dock_badge(uint32_t count) = 0;
  virtual std::filesystem::path data_dir() const = 0;
};

// Threads a command starts that outlive its answer (the sign-in waiter, for one). The command-line
// program waits for them before the process ends; the window app lets them run.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  virtual void spawn(std::function<void()> work) = 0;
};

struct CommandEnv {
  const config::Settings& settings;
  AppHandle& app;
  BackgroundWork& background;
  // The platform's microphone, built by the program's main; none: speech has no input device.
  audio::AudioHost* audio = nullptr;
};

// Decoded arguments, by name. Only the arguments a command declares are present.
using Args = std::map<std::string, Json, std::less<>>;

enum class ArgKind {
  OptionalNonNegativeInteger,  // absent or null means "not given"
  RequiredU32,
};

struct ArgSpec {
  std::string name;
  ArgKind kind;
};

enum class RunsOn {
  Inline,    // on the caller's (main) thread, answering before dispatch returns
  Async,     // a task on the async runtime; answers later
  Blocking,  // a task whose work runs on the blocking pool; a failed worker answers `fallback`
};

struct Command {
  std::string name;
  RunsOn runs_on = RunsOn::Inline;
  std::vector<ArgSpec> args;
  std::function<Answer(const Args&, CommandEnv&)> body;
  // For blocking commands: the answer when the worker fails or is cancelled.
  std::function<Json()> fallback;
};

// The ten commands, in table order.
std::vector<Command> command_table();

// Each owner contributes its commands.
std::vector<Command> auth_commands();     // check_auth_status, logout
std::vector<Command> login_commands();    // start_login
std::vector<Command> mcp_commands();      // install_mcp, check_mcp_status
std::vector<Command> context_commands();  // extract_coding_context, extract_recent_turns
std::vector<Command> desktop_commands();  // set_dock_badge
std::vector<Command> speech_commands();   // start_transcription, stop_transcription

}  // namespace kinlet::app
