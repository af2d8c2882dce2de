// Desktop notifications through a stand-in notification service on a private session bus: the
// permission follows the service's presence, a notification carries its title, body and a default
// action, and clicking it reveals the main window and hands the extra data to the page.
#include "shell/linux/notifications_facility.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "desktop_harness.h"
#include "facility_call.h"
#include "tests/support/temp_home.h"

namespace kinlet::shell {
namespace {

using test_desktop::call_facility;
using test_desktop::PrivateBus;
using test_desktop::wait_until;

// Introspection data for the notification interface; the fake registers its first interface to
// receive method calls.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification daemon of our own, on its own thread (the facility asks it synchronously).
class FakeNotificationService {
 public:
  // One Notify call as the fake received it, with an id the fake assigns.
  struct Shown {
    guint32 id;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };

  // The constructor waits until the thread has registered the object and asked for the bus name,
  // so a facility made next can find the service.
  explicit FakeNotificationService(const PrivateBus& bus, std::vector<std::string> caps = {"actions", "body"})
      : bus_(bus), caps_(std::move(caps)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return ready_flag_; });
  }
  // The quit is run through the context on the service thread. join then waits for run to finish
  // its teardown before the context is released.
  ~FakeNotificationService() {
    // Quit from inside the loop: a quit that came before the loop started running would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_context_unref(context_);
  }

  // Returns a copy taken under the lock, because Notify calls arrive on the service thread.
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // Emits ActionInvoked as a notification server does when an action is picked; the flush sends
  // the signal before click returns.
  void click(guint32 id, const char* action = "default") {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  // Makes its own context the thread default, connects to the private bus, registers the object
  // and claims the name. It then signals readiness and runs the loop until the destructor quits
  // it, undoing the setup afterwards.
  void run() {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = bus_.connect();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    // The name request's reply is only released; whether the name was actually claimed is not
    // checked.
    if (owned != nullptr) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex_);
      ready_flag_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(connection_, registration);
    g_dbus_node_info_unref(node);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
  }

  // Dispatches on the method name alone; the other call details are ignored.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    if (std::strcmp(method, "GetCapabilities") == 0) {
      std::vector<const char*> caps;
      for (const std::string& cap : self->caps_) caps.push_back(cap.c_str());
      // The ^as format reads a null-terminated array of strings.
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (std::strcmp(method, "Notify") == 0) {
      const char* summary = nullptr;
      const char* body = nullptr;
      const char** actions = nullptr;
      // Notify's arguments are app name, replaces id, icon, summary, body, actions, hints and
      // timeout. Only summary, body and actions are kept, borrowed from the message.
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      Shown shown;
      shown.summary = summary;
      shown.body = body;
      for (const char** action = actions; action != nullptr && *action != nullptr; ++action)
        shown.actions.push_back(*action);
      // ^a&s borrows each string, so only the array itself is freed.
      g_free(actions);
      {
        std::lock_guard lock(self->mutex_);
        // Ids follow arrival order, starting at 1.
        shown.id = static_cast<guint32>(self->shown_.size() + 1);
        self->shown_.push_back(shown);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
    } else {
      // Any other call, such as CloseNotification, returns no value.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Held by reference, so the bus must outlive the service.
  const PrivateBus& bus_;
  const std::vector<std::string> caps_;
  // Each service owns a new context, released in the destructor.
  GMainContext* context_ = g_main_context_new();
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool ready_flag_ = false;
  std::vector<Shown> shown_;
};

// The facility needs a window to reveal and a page to tell; both stand-ins record what happens.
class RecordingWindow final : public Window {
 public:
  // Each call is recorded by name so tests can check that show comes before focus.
  void show() override {
    calls.push_back("show");
    visible = true;
  }
  void hide() override {
    calls.push_back("hide");
    visible = false;
  }
  void focus() override { calls.push_back("focus"); }
  bool is_visible() const override { return visible; }
  void set_size(int, int) override {}
  std::vector<std::string> calls;
  bool visible = false;
};

// Only the label "main" yields a window; any other label gets none.
class RecordingShell final : public Shell {
 public:
  Window* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
  void emit(std::string_view event, const std::string& payload_json) override {
    // Payloads are parsed so tests compare JSON values rather than text.
    events.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
  }
  // Tasks run at once on the calling thread.
  void run_on_main(std::function<void()> task) override { task(); }
  void quit(int) override {}
  RecordingWindow main;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Members are built in order, so the session bus variable names the private bus before any test
// body runs.
class NotificationsFacilityTest : public ::testing::Test {
 protected:
  PrivateBus bus_;
  test_support::ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  RecordingShell shell_;
};

TEST_F(NotificationsFacilityTest, ClickRevealsTheWindowAndHandsTheExtraDataToThePage) {
  FakeNotificationService service(bus_);
  auto notifications = make_notifications_facility("Quarn Kinlet", "main");
  ASSERT_TRUE(notifications->install(shell_));
  // With a service present, permission is granted both when queried and when requested.
  EXPECT_EQ(call_facility(*notifications, "permission_state", {}).value, "granted");
  EXPECT_EQ(call_facility(*notifications, "request_permission", {}).value, "granted");

  auto shown = call_facility(
      *notifications, "show",
      {{"title", "@alice"}, {"body", "are you there?"}, {"extra", {{"thread", "alice"}, {"from", "alice"}}}});
  ASSERT_TRUE(shown.ok) << shown.value;
  ASSERT_EQ(service.shown().size(), 1u);
  const auto notification = service.shown()[0];
  EXPECT_EQ(notification.summary, "@alice");
  EXPECT_EQ(notification.body, "are you there?");
  ASSERT_GE(notification.actions.size(), 1u);
  EXPECT_EQ(notification.actions[0], "default");
  // Nothing reaches the page until the notification is clicked.
  EXPECT_TRUE(shell_.events.empty());

  service.click(notification.id);
  // The signal arrives asynchronously, so the test waits up to ten seconds for the event.
  ASSERT_TRUE(wait_until([&] { return !shell_.events.empty(); }, std::chrono::seconds(10)));
  // A click shows the main window and then focuses it.
  EXPECT_EQ(shell_.main.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(shell_.events[0].first, "notification-clicked");
  // The default action's payload is the extra data alone.
  EXPECT_EQ(shell_.events[0].second, (nlohmann::json{{"from", "alice"}, {"thread", "alice"}}));
}

TEST_F(NotificationsFacilityTest, ANamedButtonReportsItsActionWithTheExtraData) {
  FakeNotificationService service(bus_);
  auto notifications = make_notifications_facility("Quarn Kinlet", "main");
  ASSERT_TRUE(notifications->install(shell_));
  auto shown = call_facility(*notifications, "show",
                             {{"title", "@alice"},
                              {"body", "@alice is calling"},
                              {"extra", {{"call", "c1"}}},
                              {"actions", {{{"id", "answer"}, {"label", "Answer"}}}}});
  ASSERT_TRUE(shown.ok) << shown.value;
  ASSERT_EQ(service.shown().size(), 1u);
  // The list starts with the default action labelled "Open", followed by each page action's id and
  // then its label.
  const auto notification = service.shown()[0];
  // The server's list pairs each action's id with its label.
  EXPECT_EQ(notification.actions, (std::vector<std::string>{"default", "Open", "answer", "Answer"}));

  // Clicking a named button adds its id as "action" alongside the extra data.
  service.click(notification.id, "answer");
  ASSERT_TRUE(wait_until([&] { return !shell_.events.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(shell_.events[0].second, (nlohmann::json{{"action", "answer"}, {"call", "c1"}}));
}

// A peer's message is shown as text: where the server reads markup in bodies, tags and entities
// arrive escaped; where it does not, the body is already shown literally and arrives as written.
// One server per test process: libnotify keeps talking to the first one it found.
constexpr const char* kHostileBody =
    R"(<b>hi</b> <a href="https://x.example">x</a> <img src="file:///etc/passwd"> & co)";

// One server flavour: the capabilities it advertises and the body it should receive.
struct BodyMarkupCase {
  const char* name;
  std::vector<std::string> caps;
  std::string body;
};

// Prints only the case name so failure output stays readable.
void PrintTo(const BodyMarkupCase& server, std::ostream* out) {
  *out << server.name;
}

class BodyMarkupTest : public NotificationsFacilityTest,
                       public ::testing::WithParamInterface<BodyMarkupCase> {};

// Both the page's show and the app's own notification pass through the same body handling, so the
// service sees two notifications with identical bodies.
TEST_P(BodyMarkupTest, PeerMarkupInABodyIsShownAsText) {
  FakeNotificationService service(bus_, GetParam().caps);
  auto notifications = make_notifications_facility("Quarn Kinlet", "main");
  ASSERT_TRUE(notifications->install(shell_));
  auto shown = call_facility(*notifications, "show", {{"title", "@mallory"}, {"body", kHostileBody}});
  ASSERT_TRUE(shown.ok) << shown.value;
  ASSERT_TRUE(show_app_notification("@mallory", kHostileBody));
  ASSERT_EQ(service.shown().size(), 2u);
  for (const auto& notification : service.shown()) EXPECT_EQ(notification.body, GetParam().body);
}

// A server advertising body-markup must get tags, quotes and ampersands escaped as entities; one
// without it must get the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Servers, BodyMarkupTest,
    ::testing::Values(
        BodyMarkupCase{"ReadsMarkup",
                       {"actions", "body", "body-markup", "body-hyperlinks", "body-images"},
                       "&lt;b&gt;hi&lt;/b&gt; &lt;a href=&quot;https://x.example&quot;&gt;x&lt;/a&gt; "
                       "&lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; co"},
        BodyMarkupCase{"ShowsTextAsIs", {"actions", "body"}, kHostileBody}),
    [](const ::testing::TestParamInfo<BodyMarkupCase>& server) { return std::string(server.param.name); });

// With no service on the bus, permission reads denied and show fails.
TEST_F(NotificationsFacilityTest, WithoutANotificationServicePermissionIsDenied) {
  auto notifications = make_notifications_facility("Quarn Kinlet", "main");
  ASSERT_TRUE(notifications->install(shell_));
  EXPECT_EQ(call_facility(*notifications, "permission_state", {}).value, "denied");
  EXPECT_FALSE(call_facility(*notifications, "show", {{"title", "t"}, {"body", "b"}}).ok);
}

TEST_F(NotificationsFacilityTest, MalformedRequestsAreRefused) {
  FakeNotificationService service(bus_);
  auto notifications = make_notifications_facility("Quarn Kinlet", "main");
  ASSERT_TRUE(notifications->install(shell_));
  // The refused inputs are a missing title, a non-string title or body, extra that is not an
  // object, actions that are not a list, an action using the reserved id "default", and an action
  // without a label.
  for (const nlohmann::json& args :
       {nlohmann::json::object(), nlohmann::json{{"title", 1}}, nlohmann::json{{"title", "t"}, {"body", 2}},
        nlohmann::json{{"title", "t"}, {"extra", "not an object"}},
        nlohmann::json{{"title", "t"}, {"actions", "answer"}},
        nlohmann::json{{"title", "t"}, {"actions", {{{"id", "default"}, {"label", "x"}}}}},
        nlohmann::json{{"title", "t"}, {"actions", {{{"id", "a"}}}}}}) {
    EXPECT_FALSE(call_facility(*notifications, "show", args).ok) << args;
  }
  // An unknown operation is refused, and the empty shown list confirms no refused call reached the
  // service.
  EXPECT_FALSE(call_facility(*notifications, "close_all", {}).ok);
  EXPECT_TRUE(service.shown().empty());
}

}  // namespace
}  // namespace kinlet::shell
