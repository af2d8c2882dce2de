// The window app's side of AppHandle: events go to the page through the shell.
#pragma once

#include <atomic>

#include "main/command.h"
#include "main/task_pool.h"
#include "shell/shell.h"

namespace kinlet::app {

// The launcher entry the badge belongs to: the installed quarn-kinlet.desktop.
inline constexpr std::string_view kLauncherAppUri = "application://quarn-kinlet.desktop";

// Shows the unread count on the launcher (0 removes it). Failures (no session bus) are ignored: the
// badge is a hint, and the command never fails.
inline void show_launcher_badge(uint32_t count) {
  (void)shell::set_launcher_badge(kLauncherAppUri, count);
}

class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // The shell exists only while it runs; events before that are dropped.
  void attach(shell::Shell* shell) { shell_.store(shell); }

  void emit(std::string_view event, const Json& payload) override;
  void set_dock_badge(uint32_t count) override;
  std::filesystem::path data_dir() const override { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  std::atomic<shell::Shell*> shell_{nullptr};
};

}  // namespace kinlet::app
