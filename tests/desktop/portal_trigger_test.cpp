// GTK accelerators as the desktop portal's shortcut triggers.
#include <gtest/gtest.h>

#include <string>

#include "shell/linux/portal_shortcuts.h"

namespace kinlet::shell {
namespace {

// Super and Mod4 become LOGO; Control, ctrl and Primary become CTRL; Mod1 becomes ALT. Modifiers
// keep their written order and are joined to the key with plus signs.
TEST(PortalTrigger, NamesModifiersAsXkbDoes) {
  const struct {
    const char* accelerator;
    const char* trigger;
  } cases[] = {
      {"<Super><Shift>v", "LOGO+SHIFT+v"},
      {"<Control><Alt>Delete", "CTRL+ALT+Delete"},
      {"<Primary>q", "CTRL+q"},
      {"<ctrl><mod1>F12", "CTRL+ALT+F12"},
      {"<Mod4>space", "LOGO+space"},
      {"Print", "Print"},
  };
  for (const auto& c : cases) {
    const auto trigger = portal_trigger(c.accelerator);
    ASSERT_TRUE(trigger.ok()) << c.accelerator << ": " << trigger.error();
    EXPECT_EQ(*trigger, c.trigger) << c.accelerator;
  }
}

// Refused: an unknown modifier, a modifier with no key, an unclosed bracket, an empty string, a
// space inside the key and a plus used as the key.
TEST(PortalTrigger, RefusesWhatItCannotName) {
  for (const char* accelerator : {"<Hyper>v", "<Super>", "<Super", "", "<Shift>v w", "<Shift>+"}) {
    EXPECT_FALSE(portal_trigger(accelerator).ok()) << accelerator;
  }
}

}  // namespace
}  // namespace kinlet::shell
