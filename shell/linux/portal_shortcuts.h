// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the session
// bus), the way a Wayland session offers them: the app asks for a shortcut, the desktop binds a key
// (often after asking the user) and reports its presses as signals. Needs GIO only, no display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace kinlet::shell {

// `accelerator` in GTK's notation ("<Super><Shift>v") as a trigger in the notation the portal takes
// ("LOGO+SHIFT+v": XKB's modifier names and key names joined by "+"); an error for a modifier that
// notation has no name for, or no key.
Result<std::string> portal_trigger(std::string_view accelerator);

// A client of the portal that asks nothing until a shortcut is registered. Everything runs
// asynchronously on the main loop; a portal that is missing or lacks global shortcuts (xdg-desktop-
// portal before 1.17) shows as an error given to that registration.
std::unique_ptr<GlobalShortcuts> create_portal_shortcuts(std::function<void(ShortcutState)> handler);

}  // namespace kinlet::shell
