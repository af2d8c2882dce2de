// The window shell: the platform layer under the app. It owns the window, the embedded web view, the
// named-command channel from the page and the events back to it. Nothing outside shell/ knows which
// toolkit is underneath; shell/linux/ is the GTK + WebKitGTK implementation.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/app_config.h"

namespace kinlet::shell {

// Answers one invocation: `ok` with a JSON value, or not `ok` with a JSON string (the error text).
using ReplyFn = std::function<void(bool ok, std::string json)>;
using InvokeHandler = std::function<void(const std::string& name, const std::string& args_json, ReplyFn reply)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_size(int width, int height) = 0;
};

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
  WindowEventKind kind;
  bool cancel = false;  // a listener sets it to keep the window (a close then does nothing)
};

class Shell;

// A facility the user interface may use through "shell:<name>.<operation>" invocations.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Called once the main window exists, on the main thread.
  virtual Status install(Shell& shell) {
    (void)shell;
    return {};
  }
  // Runs on the main thread; answers through `reply` now or later (from any thread).
  virtual void call(std::string_view operation, const std::string& args_json, ReplyFn reply) = 0;
};

struct ShellSpec {
  config::Identity identity;
  config::WindowConfig window;
  std::filesystem::path data_dir;
  // JSON object merged into window.__KINLET__ before any page script runs (info and settings).
  std::string page_globals_json = "{}";
  // Let a WebDriver control the main view (only when the driver started us).
  bool automation = false;
  // Save a PNG of the view once the page marks itself ready.
  std::optional<std::filesystem::path> screenshot_path;
  // When the process started, for the first-paint figure printed with the screenshot.
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Facility>> facilities;
  // Runs once inside the loop, after the main window exists; an error ends the process.
  std::function<Status(Shell&)> setup;
  std::function<void(Window&, WindowEvent&)> on_window_event;
  InvokeHandler invoke;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual Window* window(std::string_view label) = 0;
  // Sends an application-wide event to the page. Safe from any thread.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // Runs `task` on the main thread. Safe from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Ends the event loop; run_shell then answers `status`.
  virtual void quit(int status) = 0;
};

// Builds the shell, creates the main window, runs the setup routine and the event loop on the calling
// (main) thread. Answers the exit status when the loop ends, or an error when the shell cannot be
// built or its loop cannot start (no display, for one).
Result<int> run_shell(ShellSpec spec);

// The page script that defines window.__KINLET__ (invoke, listen, info, settings).
std::string bridge_script(std::string_view page_globals_json);

}  // namespace kinlet::shell
