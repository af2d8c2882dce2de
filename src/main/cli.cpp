/*
 * Parses the command line of both programs and answers every start that needs no window: help,
 * version, a timed transcription or one command. answer_command_line parses the options, loads the
 * settings from the environment, then hands off to run_transcribe or run_invoke, and otherwise
 * returns a WindowRequest for the caller to open the window. run_invoke parses the JSON arguments
 * and dispatches the named command with a CliAppHandle that writes events to the error stream. It
 * then waits on a promise for the answer, prints it with any token hidden, and waits for the
 * background work before it returns.
 */
#include "main/cli.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <ostream>

#include "config/app_config.h"
#include "main/data_dir.h"
#include "main/dispatcher.h"
#include "main/task_pool.h"

#if KINLET_HAS_SPEECH
#include "whisper/run_for.h"
#endif

namespace kinlet::app {
namespace {

// Events of a command run from the command line go to standard error, one JSON line each, so that
// standard output holds only the answer.
class CliAppHandle final : public AppHandle {
 public:
  // badge may be empty; set_dock_badge then does nothing.
  CliAppHandle(std::ostream& err, std::function<void(uint32_t)> badge)
      : err_(err), badge_(std::move(badge)) {}
  void emit(std::string_view event, const Json& payload) override {
    // Background work a command starts can emit from other threads; the lock keeps each JSON line
    // whole.
    std::lock_guard lock(mutex_);
    // std::endl flushes, so a reader of the pipe sees each event as soon as it is written.
    err_ << Json{{"event", event}, {"payload", payload}}.dump() << std::endl;
  }
  void set_dock_badge(uint32_t count) override {
    if (badge_) badge_(count);
  }
  std::filesystem::path data_dir() const override { return application_data_dir(); }

 private:
  std::mutex mutex_;
  std::ostream& err_;
  std::function<void(uint32_t)> badge_;
};

}  // namespace

// window picks the window program's opening lines and adds its extra options; the rest of the text
// is the same for both programs.
std::string usage_text(std::string_view program, bool window) {
  const std::string name(program);
  std::string text =
      window ? "Usage: " + name + " [OPTIONS]\n\nWithout options, opens the Quarn Kinlet window.\n"
             : "Usage: " + name +
                   " --invoke NAME [JSON] | --transcribe SECONDS | --version | --help\n\n"
                   "Runs one command of Quarn Kinlet without a window or the desktop's libraries;\n"
                   "the window is quarn-kinlet.\n";
  text +=
      "\n"
      "Options:\n"
      "  --invoke NAME [JSON]  run one command of the app's command table without a window and\n"
      "                        print its JSON answer (exit 0 on success, 1 on failure)\n";
  if (window)
    text +=
        "                        (quarn-kinlet-cli does the same without loading the desktop libraries)\n";
  text +=
      "  --transcribe SECONDS  listen to the microphone that long and print the transcription\n"
      "                        events, one JSON line each (fetches the speech model if missing)\n";
  if (window) {
    text +=
        "  --toggle              show the running window, or hide it if it is shown (starts the app if\n"
        "                        none runs): bind it to a key in your desktop's keyboard settings\n"
        "  --screenshot FILE     save a PNG of the window once the interface has drawn\n"
        "  --screenshot-when CSS ... and once the page shows an element matching CSS\n"
        "  --automation          let a WebDriver (WebKitWebDriver) control the window\n";
  }
  text +=
      "  --version             print the version\n"
      "  --help                print this help\n"
      "\n"
      "Commands: check_auth_status, start_login, logout, install_mcp, check_mcp_status,\n"
      "  extract_coding_context, extract_recent_turns {\"limit\":N}, set_dock_badge {\"count\":N},\n"
      "  start_transcription, stop_transcription\n"
      "\n"
      "Environment: QUARN_SERVICE_ORIGIN, QUARN_MODEL_URL, QUARN_NODE_SITE, QUARN_STUN_SERVERS,\n"
      "  QUARN_UPDATE_PUBKEY, QUARN_AGENT_HANDLES (see README.md)\n";
  return text;
}

Result<CliOptions> parse_cli(const std::vector<std::string>& args, bool window) {
  CliOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Without this check, the switch below would accept these options in the windowless program
    // too.
    if (!window &&
        (arg == "--automation" || arg == "--toggle" || arg == "--screenshot" || arg == "--screenshot-when")) {
      return error(arg + " is an option of the window, quarn-kinlet");
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--toggle") {
      options.toggle = true;
    } else if (arg == "--screenshot") {
      // Options that take a value consume the next argument with ++i; this check keeps that index
      // inside args.
      if (i + 1 >= args.size()) return error("--screenshot needs a file name");
      options.screenshot_path = args[++i];
    } else if (arg == "--screenshot-when") {
      if (i + 1 >= args.size()) return error("--screenshot-when needs a CSS selector");
      options.screenshot_when = args[++i];
    } else if (arg == "--transcribe") {
      if (i + 1 >= args.size()) return error("--transcribe needs a number of seconds");
      const std::string& text = args[++i];
      // At most five digits keeps stoi inside int and the value at or below 99999; digits only
      // rules out signs and spaces; "00" passes those tests, but stoi gives 0, so it is refused.
      if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(text) == 0) {
        return error("--transcribe needs a whole number of seconds from 1 to 99999, got " + text);
      }
      options.transcribe_seconds = std::stoi(text);
    } else if (arg == "--invoke") {
      if (i + 1 >= args.size()) return error("--invoke needs a command name");
      options.invoke_name = args[++i];
      // The JSON is optional: the next argument counts as arguments unless it starts with --, so
      // "--invoke logout --version" keeps the default {}.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) options.invoke_args = args[++i];
    } else {
      return error("unknown option: " + arg);
    }
  }
  // A repeated option overwrites the earlier value; flags are only ever set, never cleared.
  return options;
}

int run_transcribe(const CliOptions& options, const config::Settings& settings,
                   const PlatformServices& platform, std::ostream& out, std::ostream& err) {
#if KINLET_HAS_SPEECH
  // Refuses with status 1 before any model work when the program has no microphone layer.
  if (platform.audio == nullptr) {
    err << platform.program << ": this program has no audio layer to listen with\n";
    return 1;
  }
  return whisper::run_transcription_for(*platform.audio, std::chrono::seconds(*options.transcribe_seconds),
                                        application_data_dir(), settings.model_url, out, err);
#else
  (void)options, (void)settings, (void)out;
  err << platform.program << ": this build has no speech recognition\n";
  return 1;
#endif
}

std::string describe_json_error(std::string_view text, std::size_t byte, std::string_view library_message) {
  // The library's message reads "[json.exception.parse_error.101] parse error at line 1, column 6:
  // syntax error while parsing value - unexpected '}'; expected ..."; the part after " - " is the
  // plain reason, the position is shown as the text up to the fault.
  std::string reason(library_message);
  // Keeps only the text after the first " - ", such as "unexpected '}'; expected ..."; without a
  // dash the whole message stays.
  if (const auto dash = reason.find(" - "); dash != std::string::npos) reason = reason.substr(dash + 3);
  if (text.empty()) return "the arguments are empty; give a JSON object such as {} or {\"count\":3}";
  std::string where;
  // byte is 1-based: for {"a":} the parser stops at byte 6, and the message shows the five
  // characters before it, {"a":.
  if (byte > text.size()) {
    where = "it ends too early, after `" + std::string(text) + "`";
  } else if (byte <= 1) {
    where = "at character 1";
  } else {
    where =
        "at character " + std::to_string(byte) + ", after `" + std::string(text.substr(0, byte - 1)) + "`";
  }
  return "the arguments are not valid JSON: " + where + ": " + reason;
}

int run_invoke(const CliOptions& options, const config::Settings& settings, std::ostream& out,
               std::ostream& err, const PlatformServices& platform) {
  Json args;
  try {
    // With no JSON given, invoke_args is "{}", so the command gets an empty object.
    args = Json::parse(options.invoke_args);
  } catch (const Json::parse_error& e) {
    err << platform.program << ": " << describe_json_error(options.invoke_args, e.byte, e.what()) << "\n";
    return 1;
  }
  const auto table = command_table();
  // The list is only printed here; nothing returns, and the name still goes to the dispatcher
  // below.
  if (std::none_of(table.begin(), table.end(),
                   [&](const Command& command) { return command.name == *options.invoke_name; })) {
    err << platform.program << ": there is no command named " << *options.invoke_name
        << ". The commands are:\n";
    for (const auto& command : table) err << "  " << command.name << "\n";
  }
  // platform.launcher_badge is passed on as it is; when it is empty, set_dock_badge does nothing.
  CliAppHandle app(err, platform.launcher_badge);
  TrackedBackgroundWork background;
  int status = 1;
  {
    Dispatcher dispatcher(command_table(), CommandEnv{settings, app, background, platform.audio});
    // Async and Blocking commands reply later from another thread; the promise lets this thread
    // block until the reply arrives.
    std::promise<Answer> answered;
    auto answer_future = answered.get_future();
    dispatcher.dispatch(*options.invoke_name, args,
                        [&answered](Answer answer) { answered.set_value(std::move(answer)); });
    Answer answer = answer_future.get();
    // The window's page needs the bearer token; a terminal, its scrollback and whatever a script
    // logs do not, so the command line never prints it.
    if (answer.value.is_object() && answer.value.contains("token") && answer.value["token"].is_string()) {
      answer.value["token"] = kHiddenToken;
    }
    out << answer.value.dump() << std::endl;
    // The exit status follows answer.ok alone; a failure answer still prints its message string on
    // out.
    status = answer.ok ? 0 : 1;
    // Work the command started (a sign-in waiter, a transcription) keeps the process alive.
    background.wait_idle();
  }
  return status;
}

std::variant<int, WindowRequest> answer_command_line(const std::vector<std::string>& args, std::ostream& out,
                                                     std::ostream& err, const PlatformServices& platform) {
  auto options = parse_cli(args, platform.window);
  if (!options) {
    err << platform.program << ": " << options.error() << "\n\n"
        << usage_text(platform.program, platform.window);
    // An option error prints the reason and then the full usage on err, with exit status 2.
    return 2;
  }
  if (options->help) {
    out << usage_text(platform.program, platform.window);
    return 0;
  }
  if (options->version) {
    out << platform.program << " " << config::kVersion << "\n";
    return 0;
  }
  // Settings load only after help and version are handled, so those still answer when the
  // environment fails to load.
  auto settings = config::load_settings_from_environment();
  if (!settings) {
    err << "error while running quarn kinlet: " << settings.error() << "\n";
    return kStartupFailure;
  }
  // --transcribe is checked first, so when it is given with --invoke, the command never runs.
  if (options->transcribe_seconds) return run_transcribe(*options, *settings, platform, out, err);
  if (options->invoke_name) return run_invoke(*options, *settings, out, err, platform);
  // No answering option was given; the parsed options and settings move into the request for the
  // window.
  return WindowRequest{std::move(*options), std::move(*settings)};
}

}  // namespace kinlet::app
