/*
 * Keeps one process per bus name. instance_name builds such a name from an identifier plus a hash
 * of the normalized data directory. The constructor registers a GApplication under a given name:
 * when another process already holds it, this one forwards its request (an activation for Show,
 * the "toggle" action for Toggle), flushes the bus and becomes Role::Second. Otherwise it stays
 * Role::First, and the two static handlers turn incoming requests into on_request_ calls. Both
 * signal connections carry `this` as data, so the object must outlive application_.
 */
#include "shell/linux/single_instance.h"

#include <cstdint>
#include <cstdio>

namespace kinlet::shell {

std::string instance_name(const std::string& identifier, const std::filesystem::path& data_dir) {
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  // Normalizing first makes "/x/./y" and "/x/y" give the same name; the unsigned cast makes bytes
  // above 0x7f hash alike wherever char is signed.
  for (const char c : data_dir.lexically_normal().string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char suffix[24];
  // ".d" plus 16 zero-padded hex digits is 18 characters and a terminator, well inside 24.
  std::snprintf(suffix, sizeof suffix, ".d%016llx", static_cast<unsigned long long>(hash));
  return identifier + suffix;
}

// The running app's action a `--toggle` launch activates over the session bus.
constexpr const char* kToggleAction = "toggle";

SingleInstance::SingleInstance(const std::string& name, Request request,
                               std::function<void(Request)> on_request)
    : on_request_(std::move(on_request)) {
  // An invalid id leaves application_ null and the role First, so the app runs alone.
  if (g_application_id_is_valid(name.c_str()) == FALSE) return;
  application_ = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  GSimpleAction* toggle = g_simple_action_new(kToggleAction, nullptr);
  g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(toggle));
  // The action map keeps its own reference to the action.
  g_object_unref(toggle);
  GError* failure = nullptr;
  if (g_application_register(application_, nullptr, &failure) == FALSE) {
    // Another process answering oddly must not keep this one from starting.
    std::fprintf(stderr, "quarn kinlet: cannot check for a running instance: %s\n",
                 failure != nullptr ? failure->message : "unknown");
    if (failure != nullptr) g_error_free(failure);
    return;
  }
  // Holding the name makes this process the primary, which later launches reach through
  // on_activate and on_toggle on its main loop.
  if (g_application_get_is_remote(application_) == FALSE) return;
  role_ = Role::Second;
  if (request == Request::Toggle) {
    g_action_group_activate_action(G_ACTION_GROUP(application_), kToggleAction, nullptr);
  } else {
    g_application_activate(application_);
  }
  // The request must leave before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

SingleInstance::~SingleInstance() {
  if (application_ != nullptr) g_object_unref(application_);
}

void SingleInstance::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->on_request_) self->on_request_(Request::Show);
}

void SingleInstance::on_toggle(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->on_request_) self->on_request_(Request::Toggle);
}

}  // namespace kinlet::shell
