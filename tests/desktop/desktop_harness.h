// What the desktop end-to-end tests drive: a private session bus, a StatusNotifierWatcher standing in
// for the desktop's tray host, the real quarn-kinlet process, and its window as X11 sees it.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kinlet::test_desktop {

// Runs the default main context until `condition` holds or `timeout` passes; answers the condition.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A dbus-daemon of our own, so nothing on the machine's buses sees or disturbs the test. It starts no
// services: with the desktop's service files it would start the accessibility bus behind the test's
// back, and the app's window stalls while that starts.
class PrivateBus {
 public:
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();
  const std::string& address() const { return address_; }
  GDBusConnection* connect() const;  // a new connection; the caller unrefs it

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::filesystem::path config_dir_;
};

// Owns org.kde.StatusNotifierWatcher and records the items that register.
class FakeStatusNotifierWatcher {
 public:
  explicit FakeStatusNotifierWatcher(GDBusConnection* bus);
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;
  ~FakeStatusNotifierWatcher();

  struct Item {
    std::string service;
    std::string path;
  };
  const std::vector<Item>& items() const { return items_; }
  bool owns_name() const { return owned_; }

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                          GError**, gpointer data);

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  std::vector<Item> items_;
};

// Every LauncherEntry Update signal seen on the bus.
class LauncherEntryRecorder {
 public:
  explicit LauncherEntryRecorder(GDBusConnection* bus);
  LauncherEntryRecorder(const LauncherEntryRecorder&) = delete;
  LauncherEntryRecorder& operator=(const LauncherEntryRecorder&) = delete;
  ~LauncherEntryRecorder();

  struct Update {
    std::string app_uri;
    std::optional<gint64> count;
    std::optional<bool> count_visible;
  };
  const std::vector<Update>& updates() const { return updates_; }

 private:
  GDBusConnection* bus_;
  guint subscription_ = 0;
  std::vector<Update> updates_;
};

// A child process with its own environment additions; killed if still running at the end.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& log);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended, nullopt while it runs (or if it was killed).
  std::optional<int> poll_exit();
  bool has_exited() { return poll_exit().has_value() || ended_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> status_;
};

// The app's top-level window, found by the process id GTK stamps on it.
class X11Window {
 public:
  X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;
  ~X11Window();
  bool find(pid_t pid);  // true once the window exists
  bool is_viewable();
  bool has_input_focus();
  void request_close();  // what a window manager sends for the close button

 private:
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

std::string read_file_text(const std::filesystem::path& path);

}  // namespace kinlet::test_desktop
