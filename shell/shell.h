// The window shell: the platform layer under the app. It owns the window, the embedded web view, the
// named-command channel from the page and the events back to it. Nothing outside shell/ knows which
// toolkit is underneath; shell/linux/ is the GTK + WebKitGTK implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/app_config.h"
#include "config/settings.h"

namespace kinlet::shell {

// Answers one invocation: `ok` with a JSON value, or not `ok` with a JSON string (the error text).
using ReplyFn = std::function<void(bool ok, std::string json)>;
using InvokeHandler =
    std::function<void(const std::string& name, const std::string& args_json, ReplyFn reply)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_size(int width, int height) = 0;
  // Whether the window stays above others; a window that cannot do so ignores it.
  virtual void set_above(bool above) { (void)above; }
};

// CloseRequested: the title bar's close button, Esc or Ctrl+W. QuitRequested: Ctrl+Q.
enum class WindowEventKind { CloseRequested, QuitRequested };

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
  // A page (re)loaded in the main view: what the previous page started is no longer wanted.
  virtual void page_loaded() {}
};

struct ShellSpec {
  config::Identity identity;
  config::WindowConfig window;
  std::filesystem::path data_dir;
  // JSON object merged into window.__KINLET__ before any page script runs (info and settings).
  std::string page_globals_json = "{}";
  // The Content-Security-Policy every page of the bundle is served with (empty: none).
  std::string content_policy;
  // Let a WebDriver control the main view (only when the driver started us).
  bool automation = false;
  // Started to toggle the window: a running app shows or hides its window and this process ends; with
  // none running, this one starts as usual.
  bool toggle = false;
  // Save a PNG of the view once the page marks itself ready.
  std::optional<std::filesystem::path> screenshot_path;
  // With a screenshot: a CSS selector that must also match before it is taken (the roster's rows).
  std::optional<std::string> screenshot_when;
  // When the process started, for the first-paint figure printed with the screenshot.
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Facility>> facilities;
  // Runs once after the main window exists, before the loop starts; an error ends the process.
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

// --- desktop integration (tray, global shortcut, launcher badge) ---------------------------------

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class PointerButton { Left, Middle, Right };
enum class ButtonState { Down, Up };

// One pointer event on the tray icon, as far as the tray host reports it.
struct TrayEvent {
  PointerButton button = PointerButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;              // the tray item's id on the desktop
  std::filesystem::path icon;  // a PNG file
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
};

// The tray icon lives as long as this object.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Creates the tray icon with its menu. Call on the main thread once the shell runs.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TraySpec spec);

enum class ShortcutState { Pressed, Released };

// One desktop-wide key combination the app asks for.
struct ShortcutSpec {
  std::string id;           // what the desktop remembers the binding by
  std::string description;  // what the desktop shows the user about it
  std::string accelerator;  // the preferred keys in GTK's notation, e.g. "<Super><Shift>v"
};

// Desktop-wide key combinations; registrations live as long as this object.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Asks for `shortcut`; `bound` runs once, on the main thread, with the outcome: at once for an X11
  // key grab (an error when another program holds the keys), once the desktop has answered for a
  // portal (an error when it declined or bound no key). Until then the keys do nothing.
  virtual void register_shortcut(const ShortcutSpec& shortcut, std::function<void(Status)> bound) = 0;
};

Result<std::unique_ptr<GlobalShortcuts>> create_global_shortcuts(std::function<void(ShortcutState)> handler);

// Shows `count` on the launcher entry of the application (`app_uri`, e.g. "application://x.desktop");
// 0 removes the badge. Needs no window: the command-line program uses it too.
Status set_launcher_badge(std::string_view app_uri, uint32_t count);

// A desktop notification from the app itself (no click action), once the page's notifications
// facility is installed.
Status show_app_notification(const std::string& title, const std::string& body);

// The 32 × 32 application icon (PNG bytes), compiled into the program.
std::string_view default_window_icon_png();

// --- what the platform gives a program by default ----------------------------------------------

// What the page's facilities need to know of the program.
struct FacilityOptions {
  const config::Settings& settings;
  // Where this process came from and how it was started: a restart runs the same again, and an
  // update replaces that file.
  std::filesystem::path executable;
  std::vector<std::string> argv;
};

// The facilities the page may use on this platform, in the order the shell installs them.
std::vector<std::unique_ptr<Facility>> default_facilities(const FacilityOptions& options);

// The content policy the embedded interface's pages are served with, for a page talking to
// `service_origin`.
std::string embedded_content_policy(std::string_view service_origin, const config::WindowConfig& window);

// The file the running process was started from, read before an update may replace it; empty when
// the platform cannot say.
std::filesystem::path running_executable();

// Builds the shell, creates the main window, runs the setup routine and the event loop on the calling
// (main) thread. Answers the exit status when the loop ends, or an error when the shell cannot be
// built or its loop cannot start (no display, for one).
Result<int> run_shell(ShellSpec spec);

// The page script that defines window.__KINLET__ (invoke, listen, info, settings).
std::string bridge_script(std::string_view page_globals_json);

}  // namespace kinlet::shell
