/*
 * Holds the compiled identity and main-window settings, each built once in a function-local static
 * on first call and returned by reference, so the references stay valid for the program's life.
 * Fields not named keep the struct's defaults.
 */
#include "config/app_config.h"

namespace kinlet::config {

const Identity& identity() {
  static const Identity value{
      .product_name = "Quarn Kinlet",
      .version = kVersion,
      .identifier = kIdentifier,
      .package_name = "quarn-kinlet",
      .short_description = "The /quarn kinlet list \u2014 see who's building what, DM with context",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
  };
  return value;
}

const WindowConfig& main_window() {
  static const WindowConfig value{
      .label = kMainWindowLabel,
      .content = "index.html",
      .title = "Quarn Kinlet",
      .initial = {300, 500},
      .minimum = {48, 400},
      .maximum = std::nullopt,
  };
  return value;
}

}  // namespace kinlet::config
