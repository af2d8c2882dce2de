// The tray icon: a StatusNotifierItem through libayatana-appindicator, with its menu exported over
// D-Bus. Without a StatusNotifierWatcher on the bus the library falls back to an X11 tray icon.
//
// libayatana-appindicator leaves the item's Activate method (a left click, where the tray host
// reports one instead of opening the menu) unanswered; a filter on the bus connection answers it
// and reports it as a left click.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kinlet::shell {
namespace {

constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

struct MenuEntry {
  std::string id;
  class AppIndicatorTray* tray;
};

class AppIndicatorTray final : public TrayIcon {
 public:
  explicit AppIndicatorTray(TraySpec spec) : spec_(std::move(spec)) {}
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;
  ~AppIndicatorTray() override {
    if (bus_ != nullptr) {
      if (filter_id_ != 0) g_dbus_connection_remove_filter(bus_, filter_id_);
      g_object_unref(bus_);
    }
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  Status build() {
    GtkWidget* menu = gtk_menu_new();
    entries_.reserve(spec_.items.size());
    for (const auto& item : spec_.items) {
      entries_.push_back(std::make_unique<MenuEntry>(MenuEntry{item.id, this}));
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_name(widget, item.id.c_str());
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), entries_.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);

    const std::string icon_dir = spec_.icon.parent_path().string();
    const std::string icon_name = spec_.icon.stem().string();
    indicator_ = app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    if (indicator_ == nullptr) return error("the tray icon cannot be created");
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

    GError* bus_error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
    if (bus_ != nullptr) {
      filter_id_ = g_dbus_connection_add_filter(bus_, &AppIndicatorTray::filter, this, nullptr);
    } else {
      // No session bus: the X11 fallback icon still works; only Activate cannot arrive.
      g_error_free(bus_error);
    }
    return {};
  }

 private:
  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    if (entry->tray->spec_.on_menu) entry->tray->spec_.on_menu(entry->id);
  }

  // Runs on GDBus's worker thread.
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    if (path == nullptr || interface == nullptr || member == nullptr ||
        std::strncmp(path, kItemPathPrefix, std::strlen(kItemPathPrefix)) != 0 ||
        std::strchr(path + std::strlen(kItemPathPrefix), '/') != nullptr ||
        std::strcmp(interface, "org.kde.StatusNotifierItem") != 0 || std::strcmp(member, "Activate") != 0) {
      return message;
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    // The handler belongs to the main thread.
    g_main_context_invoke(nullptr, &AppIndicatorTray::report_activate, data);
    return nullptr;
  }

  static gboolean report_activate(gpointer data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    if (self->spec_.on_event) self->spec_.on_event(TrayEvent{PointerButton::Left, ButtonState::Up});
    return G_SOURCE_REMOVE;
  }

  TraySpec spec_;
  std::vector<std::unique_ptr<MenuEntry>> entries_;
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint filter_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TraySpec spec) {
  if (!std::filesystem::is_regular_file(spec.icon))
    return error("the tray icon image is missing: " + spec.icon.string());
  auto tray = std::make_unique<AppIndicatorTray>(std::move(spec));
  if (auto built = tray->build(); !built) return error(built.error());
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace kinlet::shell
