// quarn-kinlet: builds the window shell, installs its facilities and the command table, and gives the
// main thread to the event loop. `--invoke` runs one command without a window.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "config/app_config.h"
#include "config/settings.h"
#include "main/app_handle.h"
#include "main/cli.h"
#include "main/data_dir.h"
#include "main/desktop_setup.h"
#include "main/dispatcher.h"
#include "main/offline_beacon.h"
#include "shell/audio/audio_host.h"
#include "shell/shell.h"

namespace {

using kinlet::app::Json;

using kinlet::app::kStartupFailure;

int fail_startup(const std::string& cause) {
  std::fprintf(stderr, "error while running quarn kinlet: %s\n", cause.c_str());
  return kStartupFailure;
}

// What the page can read without asking: the application's identity, data directory and the
// settings the user interface needs.
std::string page_globals(const kinlet::config::Settings& settings, const std::filesystem::path& data_dir) {
  const auto& id = kinlet::config::identity();
  Json globals = {
      {"info",
       {{"name", id.product_name},
        {"version", id.version},
        {"identifier", id.identifier},
        {"dataDir", data_dir.string()}}},
      {"settings",
       {{"serviceOrigin", settings.service_origin},
        {"nodeSite", settings.node_site},
        {"stunServers", settings.stun_servers},
        {"agentHandles", settings.agent_handles}}},
  };
  return globals.dump();
}

// Where the process came from, kept before an update can replace the file: a restart runs the
// program at that path with the same arguments.
struct Invocation {
  std::filesystem::path executable;
  std::vector<std::string> argv;
};

// The tray menu's Quit: tell the service the user went offline (at most 2 s), then end at once.
[[noreturn]] void quit_from_tray(const kinlet::config::Settings& settings) {
  kinlet::app::send_offline_beacon(settings);
  std::fflush(nullptr);
  std::_Exit(0);
}

int run_window_app(const kinlet::app::CliOptions& options, const kinlet::config::Settings& settings,
                   const Invocation& invocation, kinlet::audio::AudioHost& audio) {
  const auto data_dir = kinlet::app::application_data_dir();
  kinlet::app::ShellAppHandle app(data_dir);
  kinlet::app::TrackedBackgroundWork background;
  kinlet::app::Dispatcher dispatcher(kinlet::app::command_table(),
                                     kinlet::app::CommandEnv{settings, app, background, &audio});

  kinlet::shell::ShellSpec spec;
  spec.identity = kinlet::config::identity();
  spec.window = kinlet::config::main_window();
  spec.data_dir = data_dir;
  spec.page_globals_json = page_globals(settings, data_dir);
  spec.content_policy = kinlet::shell::embedded_content_policy(settings.service_origin, spec.window);
  spec.automation = options.automation;
  spec.screenshot_path = options.screenshot_path;
  spec.screenshot_when = options.screenshot_when;
  // A close request hides the window; the app keeps running until Quit (the tray's or Ctrl+Q).
  kinlet::app::DesktopIntegration desktop;
  spec.toggle = options.toggle;
  spec.on_window_event = [&settings, &data_dir, &desktop](kinlet::shell::Window& window,
                                                          kinlet::shell::WindowEvent& event) {
    if (event.kind == kinlet::shell::WindowEventKind::CloseRequested) {
      window.hide();
      event.cancel = true;
      kinlet::app::explain_first_close(data_dir / "close-hint-shown", desktop.shortcut_registered);
    } else if (event.kind == kinlet::shell::WindowEventKind::QuitRequested) {
      quit_from_tray(settings);
    }
  };
  spec.facilities = kinlet::shell::default_facilities(
      {.settings = settings, .executable = invocation.executable, .argv = invocation.argv});
  spec.setup = [&app, &desktop, &settings, &data_dir](kinlet::shell::Shell& shell) -> kinlet::Status {
    app.attach(&shell);
    return kinlet::app::set_up_desktop(
        shell, {.icon_dir = data_dir / "icons", .quit = [&settings] { quit_from_tray(settings); }}, desktop);
  };
  spec.invoke = [&dispatcher](const std::string& name, const std::string& args_json,
                              kinlet::shell::ReplyFn reply) {
    Json args = Json::parse(args_json, nullptr, false);
    dispatcher.dispatch(
        name, args.is_discarded() ? Json() : args,
        [reply = std::move(reply)](kinlet::app::Answer answer) { reply(answer.ok, answer.value.dump()); });
  };

  auto status = kinlet::shell::run_shell(std::move(spec));
  app.attach(nullptr);
  if (!status) return fail_startup(status.error());
  return *status;
}

}  // namespace

int main(int argc, char** argv) {
  // The desktop matches the window to quarn-kinlet.desktop (launcher badge, icon) by this name.
  g_set_prgname("quarn-kinlet");
  Invocation invocation{kinlet::shell::running_executable(), std::vector<std::string>(argv, argv + argc)};
  if (invocation.executable.empty()) invocation.executable = argv[0];
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto audio = kinlet::audio::make_default_audio_host();
  auto start = kinlet::app::answer_command_line(
      args, std::cout, std::cerr, {.launcher_badge = kinlet::app::show_launcher_badge, .audio = audio.get()});
  if (const int* status = std::get_if<int>(&start)) return *status;
  auto& window = std::get<kinlet::app::WindowRequest>(start);
  return run_window_app(window.options, window.settings, invocation, *audio);
}
