/*
 * Sends events as JSON text to the attached shell, if any, and badge counts to the launcher.
 */
#include "main/app_handle.h"

namespace kinlet::app {

void ShellAppHandle::emit(std::string_view event, const Json& payload) {
  if (shell::Shell* shell = shell_.load()) shell->emit(event, payload.dump());
}

void ShellAppHandle::set_dock_badge(uint32_t count) {
  show_launcher_badge(count);
}

}  // namespace kinlet::app
