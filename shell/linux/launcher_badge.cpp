// The launcher badge: the LauncherEntry signal that docks and launchers (Unity, Plank, Dash to
// Dock, KDE's task manager) read for the application whose .desktop file the URI names.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/shell.h"

namespace kinlet::shell {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kObjectPath = "/com/quarn/kinlet/LauncherEntry";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

}  // namespace

Status set_launcher_badge(std::string_view app_uri, uint32_t count) {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> bus_error(raw_error);
  if (!bus) return error(std::string("no session bus: ") + bus_error->message);

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // The count travels as a 64-bit integer, so every unsigned 32-bit value arrives whole.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(count)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count > 0 ? TRUE : FALSE));
  const std::string uri(app_uri);
  GVariant* parameters = g_variant_new("(sa{sv})", uri.c_str(), &properties);

  raw_error = nullptr;
  if (!g_dbus_connection_emit_signal(bus.get(), nullptr, kObjectPath, kInterface, "Update", parameters,
                                     &raw_error)) {
    std::unique_ptr<GError, ErrorFree> emit_error(raw_error);
    return error(std::string("cannot send the launcher update: ") + emit_error->message);
  }
  // The command-line program ends right after this; make sure the signal has left.
  raw_error = nullptr;
  if (!g_dbus_connection_flush_sync(bus.get(), nullptr, &raw_error)) {
    std::unique_ptr<GError, ErrorFree> flush_error(raw_error);
    return error(std::string("cannot send the launcher update: ") + flush_error->message);
  }
  return {};
}

}  // namespace kinlet::shell
