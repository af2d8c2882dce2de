// Global shortcuts through keybinder (X11 key grabs on the root window). keybinder reports key
// presses only, so every callback is a press.
#include <keybinder.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  Status register_shortcut(const std::string& accelerator) override {
    if (keybinder_bind(accelerator.c_str(), &KeybinderShortcuts::on_key, this) == FALSE) {
      return error("the shortcut " + accelerator +
                   " cannot be registered (taken by another program, or no X11)");
    }
    registered_.push_back(accelerator);
    return {};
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
  keybinder_init();
  if (keybinder_supported() == FALSE) return error("global shortcuts need an X11 session");
  // With cooked accelerators keybinder would turn Shift+V into "V" and never match <Shift>v.
  keybinder_set_use_cooked_accelerators(FALSE);
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<KeybinderShortcuts>(std::move(handler)));
}

}  // namespace kinlet::shell
