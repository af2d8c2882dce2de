// One running app per user and data directory: a second launch hands over to the first and ends.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kinlet::shell {

// The name this installation registers on the session bus. The data directory is part of it: two
// processes on one data directory would fight over its files, while separate directories (other
// HOMEs, test runs) are separate apps.
std::string instance_name(const std::string& identifier, const std::filesystem::path& data_dir);

class SingleInstance {
 public:
  enum class Role { First, Second };

  // What a later launch asks of the running one.
  enum class Request { Show, Toggle };

  // Registers `name`. When another process already holds it, that process is asked for `request` and
  // the answer is Role::Second. Without a session bus the app runs on its own (Role::First). In the
  // running process `on_request` runs on the main loop each time a later launch asks something.
  SingleInstance(const std::string& name, Request request, std::function<void(Request)> on_request);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

 private:
  static void on_activate(GApplication*, gpointer data);
  static void on_toggle(GSimpleAction*, GVariant*, gpointer data);

  GApplication* application_ = nullptr;
  std::function<void(Request)> on_request_;
  Role role_ = Role::First;
};

}  // namespace kinlet::shell
