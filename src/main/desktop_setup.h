// The desktop side of the app: the tray icon with its two-item menu, the global shortcut
// Super+Shift+V (the Command+Shift+V of macOS), and the handlers behind them. All run on the main
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace kinlet::app {

inline constexpr const char* kShowItemId = "show";
inline constexpr const char* kShowItemText = "Show Kinlet List";
inline constexpr const char* kQuitItemId = "quit";
inline constexpr const char* kQuitItemText = "Quit";
inline constexpr const char* kToggleShortcut = "<Super><Shift>v";
inline constexpr const char* kToggleShortcutId = "toggle-window";
inline constexpr const char* kToggleShortcutDescription = "Show or hide Quarn Kinlet";
inline constexpr const char* kTrayId = "quarn-kinlet";

// Shows and focuses the main window, if there is one.
void reveal_main_window(shell::Shell& shell);

// "show" reveals the window; "quit" runs `quit`; any other id does nothing.
void handle_tray_menu(shell::Shell& shell, const std::string& item_id, const std::function<void()>& quit);

// A left-button release on the icon reveals the window; every other pointer event is ignored.
void handle_tray_event(shell::Shell& shell, const shell::TrayEvent& event);

// On a press: a visible window hides, a hidden one shows and takes focus. Releases do nothing.
void handle_shortcut(shell::Shell& shell, shell::ShortcutState state);

// What the setup routine creates; it lives until the process ends.
struct DesktopIntegration {
  std::unique_ptr<shell::TrayIcon> tray;
  std::unique_ptr<shell::GlobalShortcuts> shortcuts;
  // Set once the desktop has bound the keys, which through the desktop portal comes after start-up.
  bool shortcut_registered = false;
};

struct DesktopSetupOptions {
  std::filesystem::path icon_dir;  // where the tray icon's image file is written
  std::function<void()> quit;      // the tray menu's Quit
};

// Creates the tray menu and icon, then asks for the shortcut. A failure of the tray is returned (and
// ends the process at start-up); one of the shortcut is said on stderr, with what to do instead.
// The first time the window is closed, a notification says the app is still running in the tray and
// how to quit; `marker` (in the data directory) remembers that it was said.
inline constexpr const char* kCloseHintTitle = "Quarn Kinlet is still running";
inline constexpr const char* kCloseHintBody =
    "It stays in the tray. Click the tray icon or press Super+Shift+V to bring it back; quit from the "
    "tray menu or with Ctrl+Q.";
// Where no shortcut could be registered (a Wayland session, a key another program holds).
inline constexpr const char* kCloseHintBodyWithoutShortcut =
    "It stays in the tray. Click the tray icon to bring it back, or bind `quarn-kinlet --toggle` to a key "
    "in your desktop's keyboard settings; quit from the tray menu or with Ctrl+Q.";
// `shortcut`: whether Super+Shift+V was registered, so the hint only promises what works.
void explain_first_close(const std::filesystem::path& marker, bool shortcut);

Status set_up_desktop(shell::Shell& shell, const DesktopSetupOptions& options, DesktopIntegration& out);

}  // namespace kinlet::app
