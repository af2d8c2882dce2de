// Desktop notifications (org.freedesktop.Notifications through libnotify). Clicking one reveals the
// main window and hands the notification's extra data to the page as "notification-clicked".
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kinlet::shell {

inline constexpr const char* kNotificationClickedEvent = "notification-clicked";

// "notifications": "permission_state" / "request_permission" → "granted" | "denied";
// "show" {title, body, extra} → null.
std::unique_ptr<Facility> make_notifications_facility(std::string app_name, std::string main_window_label);

}  // namespace kinlet::shell
