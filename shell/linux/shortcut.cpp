// Global shortcuts: on a Wayland session through the desktop portal, which is the only way a Wayland
// client may hear keys meant for other windows (an app drawn through XWayland included: its X11 grab
// would fire only while an X11 window has the focus); elsewhere through keybinder (X11 key grabs on
// the root window). keybinder reports key presses only, so every callback is a press.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <keybinder.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux/portal_shortcuts.h"
#include "shell/shell.h"

namespace kinlet::shell {
namespace {

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(std::function<void(ShortcutState)> handler) : handler_(std::move(handler)) {}
  KeybinderShortcuts(const KeybinderShortcuts&) = delete;
  KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;
  ~KeybinderShortcuts() override {
    for (const auto& accelerator : registered_) keybinder_unbind_all(accelerator.c_str());
  }

  void register_shortcut(const ShortcutSpec& shortcut, std::function<void(Status)> bound) override {
    const std::string& accelerator = shortcut.accelerator;
    if (keybinder_bind(accelerator.c_str(), &KeybinderShortcuts::on_key, this) == FALSE) {
      bound(error("the shortcut " + accelerator +
                  " cannot be registered (taken by another program, or no X11)"));
      return;
    }
    registered_.push_back(accelerator);
    bound({});
  }

 private:
  static void on_key(const char*, void* data) {
    auto* self = static_cast<KeybinderShortcuts*>(data);
    if (self->handler_) self->handler_(ShortcutState::Pressed);
  }

  std::function<void(ShortcutState)> handler_;
  std::vector<std::string> registered_;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> create_global_shortcuts(std::function<void(ShortcutState)> handler) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) || (wayland != nullptr && wayland[0] != '\0'))
    return create_portal_shortcuts(std::move(handler));
  keybinder_init();
  if (keybinder_supported() == FALSE)
    return error("global shortcuts need an X11 session or the desktop portal");
  // With cooked accelerators keybinder would turn Shift+V into "V" and never match <Shift>v.
  keybinder_set_use_cooked_accelerators(FALSE);
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<KeybinderShortcuts>(std::move(handler)));
}

}  // namespace kinlet::shell
