/*
 * Converts GTK accelerators into the portal's trigger notation and implements GlobalShortcuts as
 * an asynchronous client of the desktop portal's global-shortcuts interface. One registration
 * drives a chain on the main loop: get the session bus, subscribe to the interface's key signals,
 * create a session, bind the one shortcut, then report the outcome once through the stored
 * callback. Each portal method answers through a Response signal on a request object, so request
 * stores the continuation with its subscription, and on_response runs that continuation. The
 * cancellable shared by the asynchronous calls lets the destructor cancel them, and their
 * callbacks then return early.
 */
#include "shell/linux/portal_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "shell/linux/desktop_portal.h"
#include "shell/linux/gio_handles.h"

namespace kinlet::shell {

namespace {

// The XKB modifier names of the portal's notation, for the GTK names an accelerator may use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kModifiers{{
    {"control", "CTRL"},
    {"ctrl", "CTRL"},
    {"primary", "CTRL"},
    {"shift", "SHIFT"},
    {"alt", "ALT"},
    {"mod1", "ALT"},
    {"mod2", "NUM"},
    {"super", "LOGO"},
    {"mod4", "LOGO"},
}};

// Lowercases ASCII byte by byte, so modifier names match whatever case the accelerator uses.
std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Accepts only letters, digits and underscores, such as "v", "F1" or "Page_Down"; an empty key or
// punctuation such as "+" is refused.
bool is_key_name(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(),
                                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

}  // namespace

// Consumes the leading <...> groups, maps each through kModifiers and appends "+", then takes the
// rest as the key. "<Super><Shift>v" becomes "LOGO+SHIFT+v". "<Hyper>a" fails on the unknown
// modifier, "<Ctrl" on the missing '>', and "<Ctrl>" on the empty key. Repeated modifiers are
// kept, so "<Ctrl><Control>a" gives "CTRL+CTRL+a".
Result<std::string> portal_trigger(std::string_view accelerator) {
  std::string trigger;
  std::string_view rest = accelerator;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close == std::string_view::npos) return error("unclosed modifier in " + std::string(accelerator));
    const std::string name = lowercase(rest.substr(1, close - 1));
    const auto known = std::find_if(kModifiers.begin(), kModifiers.end(),
                                    [&name](const auto& modifier) { return modifier.first == name; });
    if (known == kModifiers.end()) {
      return error("the desktop portal has no name for the modifier <" +
                   std::string(rest.substr(1, close - 1)) + ">");
    }
    trigger.append(known->second).append("+");
    rest.remove_prefix(close + 1);
  }
  if (!is_key_name(rest)) return error("no key to bind in " + std::string(accelerator));
  return trigger.append(rest);
}

namespace {

using portal::kName;
using portal::kPath;
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// Cancellation comes only from the destructor, so the callbacks test for it before touching their
// data.
bool cancelled(const GError* error) {
  return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

using Subscription = SignalSubscription;

// What a portal request's Response says: 0 success, 1 the user cancelled, 2 ended otherwise.
Status response_status(guint32 response) {
  if (response == 0) return {};
  return error(response == 1 ? "the desktop's dialog was cancelled" : "the desktop ended the request");
}

// Whether the results of BindShortcuts name the shortcut `id`: a desktop answers with the shortcuts
// it bound, and one the user left without keys is missing there.
bool results_bind(GVariant* results, const std::string& id) {
  // A missing "shortcuts" entry, or one of another type, counts as nothing bound.
  VariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (!shortcuts) return false;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts.get());
  const char* bound_id = nullptr;
  GVariant* properties = nullptr;
  bool found = false;
  // The id is borrowed from the array, while the properties come as a new reference that must be
  // released on every pass.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &bound_id, &properties)) {
    found = found || id == bound_id;
    g_variant_unref(properties);
  }
  return found;
}

class PortalShortcuts final : public GlobalShortcuts {
 public:
  explicit PortalShortcuts(std::function<void(ShortcutState)> handler)
      : handler_(std::move(handler)), cancellable_(g_cancellable_new()) {}
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;
  ~PortalShortcuts() override {
    // Calls still under way answer later with G_IO_ERROR_CANCELLED and touch nothing of this object.
    g_cancellable_cancel(cancellable_.get());
    // A session exists only after CreateSession has answered. It is closed with a call that waits
    // for no reply and does not start a portal service.
    if (connection_ && !session_.empty()) {
      g_dbus_connection_call(connection_.get(), kName, session_.c_str(), portal::kSession, "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
  }

  void register_shortcut(const ShortcutSpec& shortcut, std::function<void(Status)> bound) override {
    // A session's shortcuts are bound together, once.
    if (asked_) {
      bound(error("the desktop portal binds one set of shortcuts, already asked for"));
      return;
    }
    // The accelerator is converted before asked_ is set, so a malformed accelerator can be
    // corrected and registered again.
    auto trigger = portal_trigger(shortcut.accelerator);
    if (!trigger) {
      bound(error(trigger.error()));
      return;
    }
    asked_ = true;
    shortcut_ = shortcut;
    trigger_ = std::move(*trigger);
    bound_ = std::move(bound);
    // this is the callback data for the whole chain; the destructor's cancel keeps a late bus
    // answer from using it.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &PortalShortcuts::on_bus, this);
  }

 private:
  // The error is owned at once so every return frees it. Key signals are subscribed for the whole
  // interface at the portal path, before any session exists, and are filtered later in on_key.
  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, &failure));
    const ErrorPtr owned(failure);
    if (cancelled(failure)) return;
    auto* self = static_cast<PortalShortcuts*>(data);
    if (!connection) {
      self->finish(error(std::string("no session bus for the desktop portal: ") + failure->message));
      return;
    }
    self->connection_ = std::move(connection);
    self->keys_ =
        Subscription(self->connection_.get(),
                     g_dbus_connection_signal_subscribe(self->connection_.get(), kName, kShortcutsInterface,
                                                        nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &PortalShortcuts::on_key, self, nullptr));
    self->create_session();
  }

  void create_session() {
    // One token names both the request object and the session, for example "kinlet1".
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](GVariant* results) {
      const char* session = nullptr;
      // Documented as a string; older desktops sent an object path.
      if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
          !g_variant_lookup(results, "session_handle", "&o", &session)) {
        finish(error("the desktop portal created no session"));
        return;
      }
      // The handle is copied because the looked-up string belongs to results.
      session_ = session;
      bind_shortcut();
    });
  }

  // Asks for exactly one shortcut: its id, with the description and the converted trigger as the
  // preferred keys. The empty string fills the parent-window argument.
  void bind_shortcut() {
    const std::string token = next_token();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(shortcut_.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_.id.c_str(), &properties);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* parameters = g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options);
    request("BindShortcuts", parameters, token, [this](GVariant* results) {
      // Success means the desktop's answer lists this id; an answer that leaves it out becomes an
      // error.
      if (results_bind(results, shortcut_.id)) {
        finish({});
      } else {
        finish(error("the desktop bound no keys to " + shortcut_.description));
      }
    });
  }

  // Calls `method` of the portal, whose answer comes as the Response signal of a request object named
  // after `token`; `answered` then gets the results of a successful one, every failure ends the
  // registration. The signal is subscribed to before the call so that no answer can come first.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(GVariant*)> answered) {
    // Each request replaces the previous path, continuation and subscription, so only one request
    // may be outstanding; the strict CreateSession-then-BindShortcuts chain keeps that.
    request_path_ = portal::request_path(connection_.get(), token);
    answered_ = std::move(answered);
    response_ = subscribe_response(request_path_);
    g_dbus_connection_call(connection_.get(), kName, kPath, kShortcutsInterface, method, parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &PortalShortcuts::on_request_made, this);
  }

  Subscription subscribe_response(const std::string& path) {
    return Subscription(connection_.get(),
                        g_dbus_connection_signal_subscribe(
                            connection_.get(), kName, portal::kRequest, "Response", path.c_str(), nullptr,
                            G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_response, this, nullptr));
  }

  // The method's reply only names the request object; the results arrive later in on_response.
  static void on_request_made(GObject* source, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
    const ErrorPtr owned(failure);
    if (cancelled(failure)) return;
    auto* self = static_cast<PortalShortcuts*>(data);
    if (!reply) {
      // No portal on the bus, or one without this interface (xdg-desktop-portal before 1.17).
      self->finish(error(std::string("the desktop portal offers no global shortcuts: ") + failure->message));
      return;
    }
    const char* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // A portal older than request tokens names the request itself.
    if (self->request_path_ != handle) {
      self->request_path_ = handle;
      self->response_ = self->subscribe_response(self->request_path_);
    }
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
    // Decodes the code and the results. The continuation is taken out before anything runs, so a
    // repeated Response cannot run it twice. A nonzero code ends the registration through finish
    // instead of continuing.
    auto* self = static_cast<PortalShortcuts*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    const VariantPtr owned(results);
    self->response_ = {};
    auto answered = std::exchange(self->answered_, nullptr);
    if (auto status = response_status(code); !status) {
      self->finish(std::move(status));
    } else if (answered) {
      answered(results);
    }
  }

  static void on_key(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                     GVariant* parameters, gpointer data) {
    // Only signals shaped as (session, id, timestamp, options) for this session and the registered
    // id count. Activated maps to Pressed and Deactivated to Released; any other signal name on
    // the interface is ignored.
    auto* self = static_cast<PortalShortcuts*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (self->session_ != session || self->shortcut_.id != id || !self->handler_) return;
    const std::string_view name(signal);
    if (name == "Activated") self->handler_(ShortcutState::Pressed);
    if (name == "Deactivated") self->handler_(ShortcutState::Released);
  }

  void finish(Status status) {
    // Reports at most once: bound_ is emptied before the call, so any later outcome is dropped.
    if (auto bound = std::exchange(bound_, nullptr)) bound(std::move(status));
  }

  static std::string next_token() {
    // The counter is shared by every instance in the process, so tokens stay distinct across
    // objects: "kinlet1", "kinlet2", and so on.
    static unsigned counter = 0;
    return "kinlet" + std::to_string(++counter);
  }

  std::function<void(ShortcutState)> handler_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> connection_;
  // Set by the first registration whose accelerator converts, and never reset.
  bool asked_ = false;
  ShortcutSpec shortcut_;
  std::string trigger_;
  std::function<void(Status)> bound_;
  std::string session_;
  std::string request_path_;
  std::function<void(GVariant*)> answered_;
  Subscription response_;
  Subscription keys_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> create_portal_shortcuts(std::function<void(ShortcutState)> handler) {
  return std::make_unique<PortalShortcuts>(std::move(handler));
}

}  // namespace kinlet::shell
