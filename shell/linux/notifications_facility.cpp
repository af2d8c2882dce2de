/*
 * Implements the "notifications" facility and a standalone notice on top of libnotify. The
 * facility's call dispatches by operation name. The permission operations report whether a
 * notification server answered. The show operation validates its JSON arguments, builds a
 * notification whose default click and extra buttons each carry a JSON payload, and keeps it in
 * shown_ until the server reports it closed. A click brings the window named by the label to the
 * front and emits the payload through the shell stored by install, so clicks do nothing before
 * install runs. show_app_notification shows a plain notice with no actions and keeps no reference
 * to it.
 */
#include "shell/linux/notifications_facility.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

// Produces compact JSON with non-ASCII characters left as they are. Invalid UTF-8 in a string is
// replaced instead of making dump throw, so a reply text can always be built.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Asks the server for its capability list on every call, then frees the list and its strings
// before answering. A server that gives no list counts as not reading markup.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next)
    markup = markup || std::string_view(static_cast<const char*>(cap->data)) == "body-markup";
  g_list_free_full(caps, g_free);
  return markup;
}

// A body is shown as written: peer text such as "<a href=…>" or "<img src=file:…>" must not become a
// link or an image on a server that reads markup in bodies. Servers without that capability show the
// body literally already, and would show the entities literally too.
std::string literal_body(const std::string& body) {
  if (!server_reads_body_markup()) return body;
  // Turns <, >, & and quotes into entities so markup in the body is shown as text; for example
  // "<b>" becomes "&lt;b&gt;".
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string text(escaped);
  g_free(escaped);
  return text;
}

// The caller owns the one reference the returned notification carries. The body goes through
// literal_body, so the capability query runs once per notification.
NotifyNotification* new_notification(const std::string& title, const std::string& body) {
  return notify_notification_new(title.c_str(), literal_body(body).c_str(), nullptr);
}

class NotificationsFacility final : public Facility {
 public:
  NotificationsFacility(std::string app_name, std::string label)
      : app_name_(std::move(app_name)), label_(std::move(label)) {}
  NotificationsFacility(const NotificationsFacility&) = delete;
  NotificationsFacility& operator=(const NotificationsFacility&) = delete;
  // Each handler is disconnected before the reference is dropped, so a close signal arriving later
  // cannot reach on_closed with this destroyed object. Every still-open notification in shown_
  // holds exactly one reference, released here.
  ~NotificationsFacility() override {
    for (NotifyNotification* notification : shown_) {
      g_signal_handlers_disconnect_by_data(notification, this);
      g_object_unref(notification);
    }
  }

  std::string_view name() const override { return "notifications"; }

  Status install(Shell& shell) override {
    // Kept for on_action; until this runs, clicks are ignored.
    shell_ = &shell;
    // A failed start only means no notifications: the permission answers "denied".
    notify_init(app_name_.c_str());
    return {};
  }

  // Both permission operations answer the same way because nothing is actually requested: the
  // result only reflects whether a server is reachable. Unknown operations fail with a JSON string
  // message.
  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    if (operation == "permission_state" || operation == "request_permission") {
      reply(true, json_text(permission()));
    } else if (operation == "show") {
      show(args_json, reply);
    } else {
      reply(false, json_text("notifications." + std::string(operation) + " is not a notification operation"));
    }
  }

 private:
  // Data bound to one action: the facility to reach and the JSON text to emit when that action is
  // pressed.
  struct Click {
    NotificationsFacility* self;
    std::string extra_json;
  };

  // Granted unless the desktop has no notification service (or refuses to say what it can do).
  static std::string permission() {
    if (notify_is_initted() == FALSE) return "denied";
    // Used only as a probe: a null list means the server could not be asked, and any list is freed
    // at once.
    GList* caps = notify_get_server_caps();
    if (caps == nullptr) return "denied";
    g_list_free_full(caps, g_free);
    return "granted";
  }

  // Checks the title and body, then extra, then actions, then server availability. The first
  // failure gets an error reply and a return, so no notification is created for bad input. A
  // missing or null body becomes an empty string, and a missing or null extra an empty object.
  void show(const std::string& args_json, const ReplyFn& reply) {
    Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object() || !args["title"].is_string() ||
        (args.contains("body") && !args["body"].is_string() && !args["body"].is_null())) {
      reply(false, json_text("notifications.show needs a string `title` and `body`"));
      return;
    }
    Json extra = args.contains("extra") && !args["extra"].is_null() ? args["extra"] : Json::object();
    if (!extra.is_object()) {
      reply(false, json_text("notifications.show: `extra` must be an object"));
      return;
    }
    // Buttons besides the click on the notification itself: [{"id", "label"}]; a press reports the
    // extra data with "action": id.
    const Json actions =
        args.contains("actions") && !args["actions"].is_null() ? args["actions"] : Json::array();
    // Each action needs a string label and a non-empty string id other than "default", which
    // add_action below already uses for the click on the notification itself. Four actions, or
    // [{"id": "default", "label": "x"}], are refused.
    const bool actions_readable = actions.is_array() && actions.size() <= kMaxActions &&
                                  std::all_of(actions.begin(), actions.end(), [](const Json& a) {
                                    return a.is_object() && a.value("id", Json()).is_string() &&
                                           a.value("label", Json()).is_string() && a["id"] != "default" &&
                                           !a["id"].get<std::string>().empty();
                                  });
    if (!actions_readable) {
      reply(false, json_text("notifications.show: `actions` must be a list of up to " +
                             std::to_string(kMaxActions) + " {id, label} (id not \"default\")"));
      return;
    }
    if (notify_is_initted() == FALSE) {
      reply(false, json_text("notifications are not available"));
      return;
    }
    const std::string title = args["title"].get<std::string>();
    const std::string body = args["body"].is_string() ? args["body"].get<std::string>() : "";
    NotifyNotification* notification = new_notification(title, body);
    // Every notification gets the default action, so a plain click reports extra unchanged.
    add_action(notification, "default", "Open", extra);
    for (const Json& action : actions) {
      // Each button reports a copy of extra with "action" set to its id. For example, extra
      // {"chat": 7} and id "reply" give {"chat": 7, "action": "reply"}; an "action" key already in
      // extra is overwritten.
      Json pressed = extra;
      pressed["action"] = action["id"];
      add_action(notification, action["id"].get<std::string>(), action["label"].get<std::string>(), pressed);
    }
    // Connected with this as the data so on_closed can find the notification in shown_; the
    // failure path below disconnects it again.
    g_signal_connect(notification, "closed", G_CALLBACK(&NotificationsFacility::on_closed), this);
    GError* failure = nullptr;
    // On failure the handler is removed and the only reference dropped, so the notification never
    // enters shown_.
    if (notify_notification_show(notification, &failure) == FALSE) {
      const std::string cause = failure != nullptr ? failure->message : "unknown error";
      if (failure != nullptr) g_error_free(failure);
      g_signal_handlers_disconnect_by_data(notification, this);
      g_object_unref(notification);
      reply(false, json_text("cannot show the notification: " + cause));
      return;
    }
    // The reference from new_notification now belongs to shown_ until on_closed or the destructor
    // releases it.
    shown_.insert(notification);
    reply(true, "null");
  }

  static constexpr std::size_t kMaxActions = 3;

  void add_action(NotifyNotification* notification, const std::string& id, const std::string& label,
                  const Json& reported) {
    // The payload is serialized here, so the click emits the JSON as it was at this moment.
    auto click = std::make_unique<Click>(Click{this, json_text(reported)});
    // libnotify owns the click record from here and frees it with the notification's actions.
    notify_notification_add_action(notification, id.c_str(), label.c_str(), &NotificationsFacility::on_action,
                                   click.release(),
                                   [](gpointer data) { std::unique_ptr<Click>(static_cast<Click*>(data)); });
  }

  // Runs for the default click and for every button. With no installed shell it ignores the press.
  // Otherwise it shows and focuses the window named by label_, if the shell has one, and emits the
  // stored JSON in either case.
  static void on_action(NotifyNotification*, char*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    NotificationsFacility* self = click->self;
    if (self->shell_ == nullptr) return;
    if (Window* window = self->shell_->window(self->label_)) {
      window->show();
      window->focus();
    }
    self->shell_->emit(kNotificationClickedEvent, click->extra_json);
  }

  // Notifications not in shown_ are ignored, so a second close signal, or one for an unknown
  // object, does nothing.
  static void on_closed(NotifyNotification* notification, gpointer data) {
    auto* self = static_cast<NotificationsFacility*>(data);
    auto found = self->shown_.find(notification);
    if (found == self->shown_.end()) return;
    g_signal_handlers_disconnect_by_data(notification, self);
    self->shown_.erase(found);
    // The action callback may still be on the stack of this notification; release it from the loop.
    g_idle_add(
        [](gpointer object) -> gboolean {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        notification);
  }

  std::string app_name_;
  std::string label_;
  // Set by install from the shell passed to it.
  Shell* shell_ = nullptr;
  std::set<NotifyNotification*> shown_;  // shown and not yet closed; one reference each
};

}  // namespace

// The label names the window that a click brings forward.
std::unique_ptr<Facility> make_notifications_facility(std::string app_name, std::string main_window_label) {
  return std::make_unique<NotificationsFacility>(std::move(app_name), std::move(main_window_label));
}

// Fails unless notify_init has already been called, for example by the facility's install. The
// local reference is dropped right after showing, and no actions are attached, so a click on this
// notice reports nothing.
Status show_app_notification(const std::string& title, const std::string& body) {
  if (notify_is_initted() == FALSE) return error("notifications are not available");
  NotifyNotification* notification = new_notification(title, body);
  GError* failure = nullptr;
  const bool shown = notify_notification_show(notification, &failure) != FALSE;
  g_object_unref(notification);
  if (shown) return {};
  const std::string cause = failure != nullptr ? failure->message : "unknown error";
  if (failure != nullptr) g_error_free(failure);
  return error("cannot show the notification: " + cause);
}

}  // namespace kinlet::shell
