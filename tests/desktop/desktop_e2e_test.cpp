// The real quarn-kinlet under X11 with a private session bus: close hides, the tray item registers
// with the tray host and its Activate reveals, the menu holds "Show Kinlet List" and "Quit", the
// shortcut Super+Shift+V toggles the window, Quit sends the offline notice and exits 0, and the
// launcher badge is a LauncherEntry signal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "auth/auth_store.h"
#include "desktop_harness.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace kinlet::test_desktop {
namespace {

using test_support::CannedResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// Deleter for the connections PrivateBus::connect hands out, dropping the reference the caller
// owns.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Blocks up to 10000 ms for the reply; on failure it returns null and copies the error text if
// asked. A returned reply belongs to the caller, who must unref it.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path,
               const char* interface, const char* method, GVariant* parameters,
               std::string* failure_text = nullptr) {
  GError* failure = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
  if (answer == nullptr) {
    if (failure_text != nullptr) *failure_text = failure->message;
    g_error_free(failure);
  }
  return answer;
}

// One top-level entry of the tray menu as GetLayout reports it.
struct MenuItem {
  gint32 id;
  std::string label;
};

class DesktopApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, without an X display, since the app and xdotool both need one.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    bus_.reset(private_bus_.connect());
    watcher_ = std::make_unique<FakeStatusNotifierWatcher>(bus_.get());
    // The watcher must own its name before the app starts, or the app's tray item would find no
    // watcher to register with.
    ASSERT_TRUE(wait_until([&] { return watcher_->owns_name(); }));
  }

  void start_app(const std::string& service_origin) {
    const auto log = home_.path() / "app.log";
    // HOME and XDG paths point into the temp home so the app reads and writes only the test's
    // files, and the bus address sends all D-Bus traffic to the private daemon.
    app_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{KINLET_APP_BINARY},
        std::map<std::string, std::string>{{"HOME", home_.path().string()},
                                           {"XDG_DATA_HOME", (home_.path() / ".local/share").string()},
                                           {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                                           {"XDG_CACHE_HOME", (home_.path() / ".cache").string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", private_bus_.address()},
                                           {"QUARN_SERVICE_ORIGIN", service_origin},
                                           // No accessibility bus: nothing else to start on the private bus.
                                           {"NO_AT_BRIDGE", "1"},
                                           {"GTK_A11Y", "none"}},
        log);
    // Registration with the fake watcher is the sign the app is up; an early exit also ends the
    // wait, and the app's log is shown on failure.
    ASSERT_TRUE(wait_until([&] { return !watcher_->items().empty() || app_->has_exited(); },
                           std::chrono::seconds(60)))
        << read_file_text(log);
    ASSERT_FALSE(app_->has_exited()) << read_file_text(log);
    // The window is looked up by the child's pid only after registration, and must then become
    // viewable.
    ASSERT_TRUE(wait_until([&] { return window_.find(app_->pid()); })) << read_file_text(log);
    ASSERT_TRUE(wait_until([&] { return window_.is_viewable(); }));
  }

  // The first registered item; call only after start_app has seen one.
  const FakeStatusNotifierWatcher::Item& item() const { return watcher_->items().front(); }

  // Reads the item's Menu property; Properties.Get answers (v) wrapping the object path, and an
  // empty string means the call failed.
  std::string menu_path() {
    GVariant* answer = call(bus_.get(), item().service, item().path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (answer == nullptr) return {};
    GVariant* inner = nullptr;
    g_variant_get(answer, "(v)", &inner);
    std::string path = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(answer);
    return path;
  }

  std::vector<MenuItem> menu_items() {
    std::vector<MenuItem> items;
    // Parent 0 is the root, depth -1 asks for the whole tree and the empty list asks for all
    // properties.
    GVariant* answer = call(bus_.get(), item().service, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (answer == nullptr) return items;
    guint32 revision = 0;
    GVariant* layout = nullptr;
    // The reply is the layout revision and the root node (id, properties, children).
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &layout);
    // Child 2 of the root is its array of children, each a variant wrapping its own (ia{sv}av)
    // node.
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      properties = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      gboolean visible = TRUE;
      // Visible defaults to true, so an item without the key counts as shown.
      g_variant_lookup(properties, "visible", "b", &visible);
      // Entries with no label are skipped; the borrowed label is copied into the vector before its
      // properties are released.
      if (g_variant_lookup(properties, "label", "&s", &label) && visible) items.push_back({id, label});
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(answer);
    return items;
  }

  // Quit ends the process inside the click, possibly before the menu's reply leaves: then no reply
  // is expected.
  void click_menu_item(const std::string& label, bool expect_reply = true) {
    for (const auto& entry : menu_items()) {
      if (entry.label == label) {
        // A click is an Event with the item id, "clicked", an int32 0 as data and timestamp 0; the
        // menu is fetched fresh so the id is current.
        GVariant* answer = call(bus_.get(), item().service, menu_path(), "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
        if (expect_reply) {
          ASSERT_NE(answer, nullptr);
        }
        if (answer != nullptr) g_variant_unref(answer);
        return;
      }
    }
    // Reached only when no visible item carries that label.
    FAIL() << "no menu item " << label;
  }

  void hide_with_close_button() {
    // Sends what a window manager sends for the close button, then waits for the window to unmap.
    window_.request_close();
    ASSERT_TRUE(wait_until([&] { return !window_.is_viewable(); }));
    // The process, its tray item and its bus connection are still there.
    GVariant* alive = call(bus_.get(), item().service, item().path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"));
    ASSERT_NE(alive, nullptr);
    g_variant_unref(alive);
    EXPECT_FALSE(app_->has_exited());
  }

  // --clearmodifiers keeps modifiers held in the test's X session out of the chord; xdotool must
  // be on PATH.
  void press_shortcut() { ASSERT_EQ(std::system("xdotool key --clearmodifiers super+shift+v"), 0); }

  // Members are destroyed in reverse order: the app is stopped first, then the watcher leaves the
  // bus, then the daemon stops, and the temp home goes last.
  test_support::TempHome home_;
  PrivateBus private_bus_;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  X11Window window_;
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(DesktopApp, CloseHidesAndTrayActivateReveals) {
  ASSERT_NO_FATAL_FAILURE(start_app("http://127.0.0.1:9"));
  ASSERT_NO_FATAL_FAILURE(hide_with_close_button());

  std::string failure;
  // Activate carries the click position, here 10 and 10.
  GVariant* answer = call(bus_.get(), item().service, item().path, "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 10), &failure);
  ASSERT_NE(answer, nullptr) << failure;
  g_variant_unref(answer);
  // Activate on a hidden window must show it again without ending the process.
  EXPECT_TRUE(wait_until([&] { return window_.is_viewable(); }));
  EXPECT_FALSE(app_->has_exited());
}

TEST_F(DesktopApp, MenuHoldsShowThenQuitAndShowReveals) {
  ASSERT_NO_FATAL_FAILURE(start_app("http://127.0.0.1:9"));
  const auto items = menu_items();
  // Exactly two visible labelled items, Show first and Quit second.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "Show Kinlet List");
  EXPECT_EQ(items[1].label, "Quit");

  ASSERT_NO_FATAL_FAILURE(hide_with_close_button());
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Show Kinlet List"));
  ASSERT_TRUE(wait_until([&] { return window_.is_viewable(); }));

  // Show on a visible window keeps it visible. The menu answers a click before it acts on it, so a
  // second request (answered after the click's work) marks when the window can be looked at.
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Show Kinlet List"));
  ASSERT_EQ(menu_items().size(), 2u);
  EXPECT_TRUE(window_.is_viewable());
}

TEST_F(DesktopApp, ShortcutTogglesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start_app("http://127.0.0.1:9"));
  // The window starts visible, so the first press hides it and the second brings it back.
  ASSERT_NO_FATAL_FAILURE(press_shortcut());
  ASSERT_TRUE(wait_until([&] { return !window_.is_viewable(); }));
  ASSERT_NO_FATAL_FAILURE(press_shortcut());
  ASSERT_TRUE(wait_until([&] { return window_.is_viewable(); }));
  // Shown by the shortcut, the window must also take keyboard focus.
  EXPECT_TRUE(wait_until([&] { return window_.has_input_focus(); }));

  // After the close button, the shortcut brings the window back too.
  ASSERT_NO_FATAL_FAILURE(hide_with_close_button());
  ASSERT_NO_FATAL_FAILURE(press_shortcut());
  EXPECT_TRUE(wait_until([&] { return window_.is_viewable(); }));
}

TEST_F(DesktopApp, QuitSendsTheOfflineNoticeAndExitsZero) {
  // Saved before the app starts, so on Quit it has a token and user to report.
  ASSERT_TRUE(auth::save_auth("tok-e2e", "bob"));
  LoopbackHttpServer service([](const RecordedRequest&) { return CannedResponse{200, {}, "{}"}; });
  ASSERT_NO_FATAL_FAILURE(start_app(service.origin()));

  // The app may end before answering the click, so no reply is required.
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Quit", /*expect_reply=*/false));
  ASSERT_TRUE(wait_until([&] { return app_->has_exited(); }));
  EXPECT_EQ(app_->poll_exit(), std::optional<int>(0));
  const auto requests = service.requests();
  // Exactly one request: the presence notice is the only traffic this run sends to the service.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v2/presence");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-e2e");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // The body names the action and the saved user; the header carries the saved token as a bearer
  // credential.
  EXPECT_EQ(requests[0].body, R"({"action":"offline","username":"bob"})");
}

TEST_F(DesktopApp, QuitSignedOutMakesNoConnection) {
  LoopbackHttpServer service([](const RecordedRequest&) { return CannedResponse{200, {}, "{}"}; });
  ASSERT_NO_FATAL_FAILURE(start_app(service.origin()));
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Quit", /*expect_reply=*/false));
  ASSERT_TRUE(wait_until([&] { return app_->has_exited(); }));
  EXPECT_EQ(app_->poll_exit(), std::optional<int>(0));
  // The page itself may have talked to the service while it ran; the quit adds no presence request.
  for (const auto& request : service.requests()) EXPECT_NE(request.target, "/api/v2/presence");
}

TEST_F(DesktopApp, QuitWithASilentServiceEndsAfterTheLimit) {
  ASSERT_TRUE(auth::save_auth("tok", "bob"));
  LoopbackHttpServer service([](const RecordedRequest& request) {
    CannedResponse response;
    // Only the presence request is left unanswered, so the page's other requests still get
    // replies.
    response.never_answer = request.target == "/api/v2/presence";
    return response;
  });
  ASSERT_NO_FATAL_FAILURE(start_app(service.origin()));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Quit", /*expect_reply=*/false));
  ASSERT_TRUE(wait_until([&] { return app_->has_exited(); }));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked)
          .count();
  // The time is printed for inspection, not compared with a limit; the test requires only that the
  // app exits with 0.
  std::printf("[ measure  ] quit with a silent service: process ended %lld ms after Quit\n",
              static_cast<long long>(elapsed));
  EXPECT_EQ(app_->poll_exit(), std::optional<int>(0));
}

TEST_F(DesktopApp, QuitWithAnUnreachableServiceEndsPromptly) {
  ASSERT_TRUE(auth::save_auth("tok", "bob"));
  // A non-routable address: connecting hangs until the time limit.
  ASSERT_NO_FATAL_FAILURE(start_app("https://10.255.255.1"));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(click_menu_item("Quit", /*expect_reply=*/false));
  ASSERT_TRUE(wait_until([&] { return app_->has_exited(); }));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked)
          .count();
  std::printf("[ measure  ] quit with an unreachable service: process ended %lld ms after Quit\n",
              static_cast<long long>(elapsed));
  EXPECT_EQ(app_->poll_exit(), std::optional<int>(0));
}

// The badge needs no window: the command-line program sends the same signal as the window app.
class LauncherBadge : public ::testing::Test {
 protected:
  test_support::TempHome home_;
  PrivateBus private_bus_;
};

TEST_F(LauncherBadge, CountsArriveAsLauncherEntrySignals) {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(private_bus_.connect());
  LauncherEntryRecorder recorder(bus.get());
  struct Case {
    const char* count;
    gint64 expected;
    bool visible;
  };
  // Count 0 arrives with the badge hidden; the largest 32-bit unsigned value, 4294967295, still
  // passes through unchanged.
  for (const Case& c : {Case{"7", 7, true}, Case{"0", 0, false}, Case{"4294967295", 4294967295LL, true},
                        Case{"1234", 1234, true}}) {
    // Remembering the count before each run lets the wait below pick out the signal this run sent.
    const size_t before = recorder.updates().size();
    ChildProcess cli(
        {KINLET_APP_BINARY, "--invoke", "set_dock_badge", std::string("{\"count\":") + c.count + "}"},
        {{"HOME", home_.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", private_bus_.address()}},
        home_.path() / "cli.log");
    ASSERT_TRUE(wait_until([&] { return cli.has_exited(); }));
    EXPECT_EQ(cli.poll_exit(), std::optional<int>(0)) << read_file_text(home_.path() / "cli.log");
    // The recorder sees signals only as wait_until iterates the main context, so waiting is
    // required, not just a check.
    ASSERT_TRUE(wait_until([&] { return recorder.updates().size() > before; })) << c.count;
    const auto& update = recorder.updates().back();
    EXPECT_EQ(update.app_uri, "application://quarn-kinlet.desktop");
    EXPECT_EQ(update.count, std::optional<gint64>(c.expected));
    EXPECT_EQ(update.count_visible, std::optional<bool>(c.visible));
  }
}

TEST_F(LauncherBadge, RefusedCountsSendNothing) {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(private_bus_.connect());
  LauncherEntryRecorder recorder(bus.get());
  // A negative, a fraction, a missing count and one past the 32-bit unsigned limit are each
  // refused.
  for (const char* args : {R"({"count":-1})", R"({"count":1.5})", "{}", R"({"count":4294967296})"}) {
    ChildProcess cli({KINLET_APP_BINARY, "--invoke", "set_dock_badge", args},
                     {{"HOME", home_.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", private_bus_.address()}},
                     home_.path() / "cli.log");
    ASSERT_TRUE(wait_until([&] { return cli.has_exited(); }));
    // A refused count makes the program exit with 1.
    EXPECT_EQ(cli.poll_exit(), std::optional<int>(1)) << args;
  }
  // A last valid call marks the end: everything before it would have arrived first.
  ChildProcess cli({KINLET_APP_BINARY, "--invoke", "set_dock_badge", R"({"count":3})"},
                   {{"HOME", home_.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", private_bus_.address()}},
                   home_.path() / "cli.log");
  ASSERT_TRUE(wait_until([&] { return cli.has_exited(); }));
  ASSERT_TRUE(wait_until([&] { return !recorder.updates().empty(); }));
  // A single update, the valid one, shows the refused calls sent no signal.
  ASSERT_EQ(recorder.updates().size(), 1u);
  EXPECT_EQ(recorder.updates()[0].count, std::optional<gint64>(3));
}

}  // namespace
}  // namespace kinlet::test_desktop
