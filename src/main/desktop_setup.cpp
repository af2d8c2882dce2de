#include "main/desktop_setup.h"

#include <cstdio>

#include "common/atomic_file.h"
#include "config/app_config.h"

namespace kinlet::app {

void reveal_main_window(shell::Shell& shell) {
  if (shell::Window* window = shell.window(config::kMainWindowLabel)) {
    window->show();
    window->focus();
  }
}

void handle_tray_menu(shell::Shell& shell, const std::string& item_id, const std::function<void()>& quit) {
  if (item_id == kShowItemId) {
    reveal_main_window(shell);
  } else if (item_id == kQuitItemId) {
    if (quit) quit();
  }
}

void handle_tray_event(shell::Shell& shell, const shell::TrayEvent& event) {
  if (event.button == shell::PointerButton::Left && event.state == shell::ButtonState::Up)
    reveal_main_window(shell);
}

void handle_shortcut(shell::Shell& shell, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  shell::Window* window = shell.window(config::kMainWindowLabel);
  if (window == nullptr) return;
  if (window->is_visible()) {
    window->hide();
  } else {
    window->show();
    window->focus();
  }
}

void explain_first_close(const std::filesystem::path& marker, bool shortcut) {
  std::error_code ignored;
  if (std::filesystem::exists(marker, ignored)) return;
  // Said once: a failure to show it is not retried on every close either.
  (void)write_file_atomically(marker, "", {.mode = 0644, .temp_name = {}});
  (void)shell::show_app_notification(kCloseHintTitle,
                                     shortcut ? kCloseHintBody : kCloseHintBodyWithoutShortcut);
}

namespace {
void say_running_without_shortcut(const std::string& why) {
  std::fprintf(stderr,
               "quarn kinlet: %s; running without Super+Shift+V (bind `quarn-kinlet --toggle` instead)\n",
               why.c_str());
}
}  // namespace

Status set_up_desktop(shell::Shell& shell, const DesktopSetupOptions& options, DesktopIntegration& out) {
  // The tray host reads the icon from a file: the compiled-in default window icon, written once.
  const auto icon = options.icon_dir / (std::string(kTrayId) + ".png");
  const std::string_view png = shell::default_window_icon_png();
  auto existing = read_whole_file(icon);
  if (!existing || *existing != png) {
    std::error_code ignored;
    std::filesystem::create_directories(options.icon_dir, ignored);
    if (auto written = write_file_atomically(icon, png, {.mode = 0644, .temp_name = {}}); !written) {
      return error("cannot write the tray icon: " + written.error());
    }
  }

  shell::TraySpec tray;
  tray.id = kTrayId;
  tray.icon = icon;
  tray.items = {{kShowItemId, kShowItemText}, {kQuitItemId, kQuitItemText}};
  tray.on_menu = [&shell, quit = options.quit](const std::string& id) { handle_tray_menu(shell, id, quit); };
  tray.on_event = [&shell](const shell::TrayEvent& event) { handle_tray_event(shell, event); };
  auto tray_icon = shell::create_tray_icon(std::move(tray));
  if (!tray_icon) return error(tray_icon.error());
  out.tray = std::move(*tray_icon);

  // The shortcut is a convenience: without a way to register one (no desktop portal for it on Wayland),
  // or when another program holds it, the app runs without it rather than not at all; `--toggle` does
  // the same job from any desktop's own keyboard settings.
  auto shortcuts =
      shell::create_global_shortcuts([&shell](shell::ShortcutState state) { handle_shortcut(shell, state); });
  if (!shortcuts) {
    say_running_without_shortcut(shortcuts.error());
    return {};
  }
  const shell::ShortcutSpec toggle{kToggleShortcutId, kToggleShortcutDescription, kToggleShortcut};
  (*shortcuts)->register_shortcut(toggle, [&out](const Status& bound) {
    if (bound) {
      out.shortcut_registered = true;
    } else {
      say_running_without_shortcut(bound.error());
    }
  });
  out.shortcuts = std::move(*shortcuts);
  return {};
}

}  // namespace kinlet::app
