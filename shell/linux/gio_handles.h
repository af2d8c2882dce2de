// Owning handles for what GLib and GIO hand out: reference-counted objects, variants, errors, and
// D-Bus signal subscriptions, each let go when its handle goes.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace kinlet::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A signal subscription on a connection (held alive with it), ended with this object.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(GDBusConnection* connection, guint id)
      : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), id_(id) {}
  // Subscribes to the signals of `sender` that match (nullptr fields match anything).
  static SignalSubscription subscribe(GDBusConnection* connection, const char* sender, const char* interface,
                                      const char* member, const char* path, const char* arg0,
                                      GDBusSignalCallback callback, gpointer data) {
    return SignalSubscription(
        connection, g_dbus_connection_signal_subscribe(connection, sender, interface, member, path, arg0,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr));
  }
  SignalSubscription(SignalSubscription&& other) noexcept
      : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}
  SignalSubscription& operator=(SignalSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::move(other.connection_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;
  ~SignalSubscription() { reset(); }

  void reset() {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), id_);
    id_ = 0;
  }

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint id_ = 0;
};

}  // namespace kinlet::shell
