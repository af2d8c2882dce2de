// What every client of the desktop portal (org.freedesktop.portal.*) names the same way: the service,
// its object, the request and session interfaces, and where a request's answer will come from.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <string>

namespace kinlet::shell::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";

// The Request object a call made with `handle_token` = `token` answers on (portals since 0.9): named
// after this connection's unique name without its ':' and with '.' as '_'. Its Response signal is
// subscribed to before the call, so no answer can come first.
inline std::string request_path(GDBusConnection* connection, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(connection);
  sender.erase(0, sender.find_first_not_of(':'));
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

}  // namespace kinlet::shell::portal
