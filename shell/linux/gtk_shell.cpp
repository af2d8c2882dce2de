// GTK 3 + WebKitGTK 4.1 implementation of the window shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "shell/linux/bundle_scheme.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/window_geometry.h"
#include "shell/linux/window_process_gl.h"
#include "shell/shell.h"

namespace kinlet::shell {
namespace linux_gtk {
namespace {

using Json = nlohmann::json;

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Hands a task to the main loop; the default context belongs to the main thread.
void post_to_main(std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

std::string reply_text(bool ok, const std::string& json) {
  // `json` is already JSON text; wrap it without re-parsing.
  return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
}

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump();
}

// The compiled-in application icon becomes every window's default icon, offered at the sizes a window
// manager or dock draws at 1× and 2× (each scaled down from the large original, never up), so it stays
// sharp on a 2× display.
void set_default_icon() {
  const std::string_view png = default_window_icon_png();
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  const bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), nullptr) != FALSE;
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE || !loaded) return;
  GdkPixbuf* original = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (original == nullptr) return;
  const int largest = gdk_pixbuf_get_width(original);
  std::vector<GObjectPtr<GdkPixbuf>> sizes;
  for (const int size : {16, 32, 48, 64}) {
    if (size < largest) sizes.emplace_back(gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_HYPER));
  }
  GList* list = g_list_append(nullptr, original);
  for (const auto& pixbuf : sizes) {
    if (pixbuf) list = g_list_append(list, pixbuf.get());
  }
  gtk_window_set_default_icon_list(list);  // takes its own references
  g_list_free(list);
}

// The page's background before any of it has loaded: the theme's page colour, so the window never
// flashes white on its way to the dark interface.
constexpr GdkRGBA kPageBackground{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};

// Sizes cross this class in the page's pixels (what the page asks for, what is saved), so a window
// keeps its layout when a larger-text setting zooms the page: the window grows by the same factor.
class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(GtkWindow* window, double page_zoom) : window_(window), page_zoom_(page_zoom) {}
  void show() override {
    // A hidden window may come back wherever the window manager likes; put it where it was.
    if (const auto placed = placement()) gtk_window_move(window_, placed->x, placed->y);
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void hide() override {
    remember_placement();
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void focus() override { gtk_window_present(window_); }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
  void set_size(int width, int height) override {
    gtk_window_resize(window_, page_to_window(width, page_zoom_), page_to_window(height, page_zoom_));
  }
  void set_above(bool above) override { gtk_window_set_keep_above(window_, above ? TRUE : FALSE); }
  GtkWindow* native() const { return window_; }
  // The text setting changed while the app runs: the page keeps its size in its own pixels, so the
  // window grows or shrinks by the new factor, as it would have opened with it.
  void set_page_zoom(double zoom) {
    if (zoom == page_zoom_) return;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int page_width = window_to_page(width, page_zoom_);
    const int page_height = window_to_page(height, page_zoom_);
    page_zoom_ = zoom;
    set_size(page_width, page_height);
  }

  void remember_placement() {
    if (!is_visible()) return;
    WindowGeometry now;
    gtk_window_get_position(window_, &now.x, &now.y);
    gtk_window_get_size(window_, &now.width, &now.height);
    now.width = window_to_page(now.width, page_zoom_);
    now.height = window_to_page(now.height, page_zoom_);
    placement_ = now;
  }
  const std::optional<WindowGeometry>& placement() const { return placement_; }
  void restore(const WindowGeometry& geometry) {
    placement_ = geometry;
    gtk_window_move(window_, geometry.x, geometry.y);
    gtk_window_set_default_size(window_, page_to_window(geometry.width, page_zoom_),
                                page_to_window(geometry.height, page_zoom_));
  }

 private:
  GtkWindow* window_;
  double page_zoom_;
  std::optional<WindowGeometry> placement_;
};

// The window operations the page may use: its size (the strip and normal layouts) and whether it
// stays above other windows (not while the user fills in a browser page). Moving or hiding the window
// from the page is refused.
class WindowFacility final : public Facility {
 public:
  explicit WindowFacility(Window& window) : window_(window) {}
  std::string_view name() const override { return "window"; }
  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    Json args = Json::parse(args_json, nullptr, false);
    if (operation == "set_above") {
      if (!args.is_object() || !args["above"].is_boolean()) {
        reply(false, json_string("window.set_above needs a boolean `above`"));
        return;
      }
      window_.set_above(args["above"].get<bool>());
      reply(true, "null");
      return;
    }
    if (operation != "set_size") {
      reply(false, json_string("window." + std::string(operation) + " is not allowed"));
      return;
    }
    if (!args.is_object() || !args["width"].is_number_unsigned() || !args["height"].is_number_unsigned()) {
      reply(false, json_string("window.set_size needs unsigned integers `width` and `height`"));
      return;
    }
    window_.set_size(args["width"].get<int>(), args["height"].get<int>());
    reply(true, "null");
  }

 private:
  Window& window_;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellSpec spec) : spec_(std::move(spec)) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override {
    if (resolution_handler_ != 0 && main_window_)
      g_signal_handler_disconnect(gtk_window_get_screen(main_window_->native()), resolution_handler_);
  }

  Result<int> run() {
    // The global shortcut and the always-on-top window need X11; on a Wayland desktop the app runs
    // through XWayland unless the user picked a backend explicitly.
    if (g_getenv("GDK_BACKEND") == nullptr) gdk_set_allowed_backends("x11");
    without_gl_.emplace();
    if (!gtk_init_check(nullptr, nullptr)) return error("Failed to initialize GTK: no display available");
    const auto request = spec_.toggle ? SingleInstance::Request::Toggle : SingleInstance::Request::Show;
    SingleInstance instance(instance_name(spec_.identity.identifier, spec_.data_dir), request,
                            [this](SingleInstance::Request asked) {
                              if (!main_window_) return;
                              if (asked == SingleInstance::Request::Toggle && main_window_->is_visible()) {
                                main_window_->hide();
                                return;
                              }
                              main_window_->show();
                              main_window_->focus();
                            });
    if (instance.role() == SingleInstance::Role::Second) {
      std::fprintf(stderr, spec_.toggle ? "quarn kinlet: already running; its window was shown or hidden\n"
                                        : "quarn kinlet: already running; its window was brought forward\n");
      return 0;
    }
    build_window();
    without_gl_->let_children_find_egl();
    // The page loads while the facilities install: the web process takes the longest part of
    // start-up to launch, and nothing the page asks of a facility is handled before the loop runs.
    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + spec_.window.content).c_str());
    facilities_ = std::move(spec_.facilities);
    facilities_.push_back(std::make_unique<WindowFacility>(*main_window_));
    for (auto& facility : facilities_) {
      if (auto installed = facility->install(*this); !installed) {
        std::fprintf(stderr, "quarn kinlet: the %s facility failed: %s\n",
                     std::string(facility->name()).c_str(), installed.error().c_str());
        return 1;
      }
    }
    if (spec_.setup) {
      if (auto done = spec_.setup(*this); !done) {
        std::fprintf(stderr, "quarn kinlet: setup failed: %s\n", done.error().c_str());
        return 1;
      }
    }
    if (!quit_requested_) gtk_main();
    if (placement_timer_ != 0) g_source_remove(placement_timer_);
    save_placement();
    return exit_status_;
  }

  Window* window(std::string_view label) override {
    return label == spec_.window.label && main_window_ ? main_window_.get() : nullptr;
  }

  void emit(std::string_view event, const std::string& payload_json) override {
    std::string script = "window.__KINLET__ && window.__KINLET__.__dispatch(" + json_string(event) + ", " +
                         payload_json + ");";
    post_to_main([this, script = std::move(script)] {
      if (view_ != nullptr && is_bundle_uri(webkit_web_view_get_uri(view_))) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  void run_on_main(std::function<void()> task) override { post_to_main(std::move(task)); }

  void quit(int status) override {
    exit_status_ = status;
    quit_requested_ = true;
    // Before the loop has started there is no loop to end; run() then does not start it.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  void build_window() {
    const auto base = spec_.data_dir / "webview";
    data_manager_.reset(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                        "base-cache-directory", (base / "cache").c_str(),
                                                        nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    register_bundle_scheme(context_.get(), &spec_.content_policy);
    if (spec_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_manager_.reset(webkit_user_content_manager_new());
    const std::string script = bridge_script(spec_.page_globals_json);
    const char* const allow[] = {"kinlet://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), "kinlet",
                                                                           nullptr);
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::kinlet",
                     G_CALLBACK(on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_manager_.get(),
        "settings", settings, "is-controlled-by-automation", spec_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    webkit_web_view_set_background_color(view_, &kPageBackground);

    set_default_icon();
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const auto& config = spec_.window;
    // The configured sizes are the page's layout sizes; the page is zoomed by the text setting.
    GdkScreen* screen = gtk_window_get_screen(window);
    const double zoom = page_zoom_for_resolution(gdk_screen_get_resolution(screen));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, page_to_window(config.initial.width, zoom),
                                page_to_window(config.initial.height, zoom));
    set_size_limits(window, zoom);
    gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_before_page), this);
    // Esc reaches the window only when the page left it alone (a search field clears first).
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_after_page), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    main_window_ = std::make_unique<GtkMainWindow>(window, zoom);
    // GTK sets the screen's resolution from the text setting (gtk-xft-dpi) whenever the desktop
    // changes it; WebKitGTK zooms the page by it at once.
    resolution_handler_ = g_signal_connect(screen, "notify::resolution", G_CALLBACK(on_resolution), this);
    if (const auto saved = load_window_geometry(placement_file())) main_window_->restore(*saved);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focused) gtk_window_present(window);
  }

  // --- the command channel ---------------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Only pages of the embedded bundle may command the backend.
    if (!is_bundle_uri(webkit_web_view_get_uri(self->view_))) return FALSE;
    auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                               [](JSCContext* c) { g_object_unref(c); });
    auto held = std::shared_ptr<WebKitScriptMessageReply>(
        webkit_script_message_reply_ref(reply),
        [](WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); });
    ReplyFn answer = [context, held](bool ok, std::string json) {
      post_to_main([context, held, text = reply_text(ok, json)] {
        JSCValue* result = jsc_value_new_string(context.get(), text.c_str());
        webkit_script_message_reply_return_value(held.get(), result);
        g_object_unref(result);
      });
    };

    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    Json message = raw != nullptr ? Json::parse(raw, nullptr, false) : Json();
    g_free(raw);
    if (!message.is_object() || !message["cmd"].is_string()) {
      answer(false, json_string("malformed invocation"));
      return TRUE;
    }
    const std::string name = message["cmd"].get<std::string>();
    const std::string args = message.contains("args") ? message["args"].dump() : "{}";
    self->route(name, args, std::move(answer));
    return TRUE;
  }

  void route(const std::string& name, const std::string& args, ReplyFn answer) {
    static constexpr std::string_view kShellPrefix = "shell:";
    if (name.rfind(kShellPrefix, 0) != 0) {
      spec_.invoke(name, args, std::move(answer));
      return;
    }
    const std::string_view rest = std::string_view(name).substr(kShellPrefix.size());
    const auto dot = rest.find('.');
    const std::string_view facility_name = rest.substr(0, dot);
    const std::string_view operation =
        dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    for (auto& facility : facilities_) {
      if (facility->name() == facility_name) {
        facility->call(operation, args, std::move(answer));
        return;
      }
    }
    answer(false, json_string("shell facility " + std::string(facility_name) + " not found"));
  }

  // --- navigation: only the bundle -------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_bundle_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      // Other addresses never load in the app's view; they open in the browser through the opener.
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->window_event(WindowEventKind::CloseRequested)) return TRUE;
    self->quit(0);
    return FALSE;
  }

  // Answers whether the request goes ahead (no listener kept the window).
  bool window_event(WindowEventKind kind) {
    save_placement();
    WindowEvent event{kind};
    if (spec_.on_window_event) spec_.on_window_event(*main_window_, event);
    return !event.cancel;
  }

  // --- keyboard --------------------------------------------------------------------------------

  static gboolean on_key_before_page(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    const guint letter = gdk_keyval_to_lower(key->keyval);
    if (letter == GDK_KEY_w) {
      self->close_window();
      return TRUE;
    }
    if (letter == GDK_KEY_q) {
      if (self->window_event(WindowEventKind::QuitRequested)) self->quit(0);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_key_after_page(GtkWidget*, GdkEventKey* key, gpointer data) {
    if (key->keyval != GDK_KEY_Escape || (key->state & gtk_accelerator_get_default_mod_mask()) != 0)
      return FALSE;
    static_cast<GtkShell*>(data)->close_window();
    return TRUE;
  }

  // The same as the title bar's close button.
  void close_window() {
    if (window_event(WindowEventKind::CloseRequested)) quit(0);
  }

  // --- context menu: the page's own actions only -----------------------------------------------

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    // Back, Forward, Stop and Reload mean nothing in an app window; copying and pasting text does.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      switch (webkit_context_menu_item_get_stock_action(entry)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
          break;
        default:
          webkit_context_menu_remove(menu, entry);
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  // --- the window's size under the text setting ------------------------------------------------

  // The configured smallest and largest sizes, in the page's pixels, as the window's at `zoom`.
  void set_size_limits(GtkWindow* window, double zoom) const {
    const auto& config = spec_.window;
    GdkGeometry geometry{};
    geometry.min_width = page_to_window(config.minimum.width, zoom);
    geometry.min_height = page_to_window(config.minimum.height, zoom);
    int hints = GDK_HINT_MIN_SIZE;
    if (config.maximum) {
      geometry.max_width = page_to_window(config.maximum->width, zoom);
      geometry.max_height = page_to_window(config.maximum->height, zoom);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  static void on_resolution(GdkScreen* screen, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const double zoom = page_zoom_for_resolution(gdk_screen_get_resolution(screen));
    self->set_size_limits(self->main_window_->native(), zoom);
    self->main_window_->set_page_zoom(zoom);
  }

  // --- where the window is ---------------------------------------------------------------------

  std::filesystem::path placement_file() const { return spec_.data_dir / "window.json"; }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->main_window_->remember_placement();
    // Moving or resizing sends a burst of these; the file is written once it settles.
    if (self->placement_timer_ != 0) g_source_remove(self->placement_timer_);
    self->placement_timer_ = g_timeout_add(
        500,
        [](gpointer d) -> gboolean {
          auto* shell = static_cast<GtkShell*>(d);
          shell->placement_timer_ = 0;
          shell->save_placement();
          return G_SOURCE_REMOVE;
        },
        self);
    return FALSE;
  }

  void save_placement() {
    if (!main_window_) return;
    main_window_->remember_placement();
    if (const auto& placed = main_window_->placement(); placed && *placed != saved_placement_) {
      save_window_geometry(placement_file(), *placed);
      saved_placement_ = *placed;
    }
  }

  // --- automation ------------------------------------------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->spec_.identity.product_name.c_str());
    webkit_application_info_set_version(info, 0, 5, 9);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view_;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The driver ends its session by closing the view: the process ends with it.
    if (self->spec_.automation) self->quit(0);
  }

  // --- the page's process ---------------------------------------------------------------------

  // A page whose process died leaves a blank window: say why and load it again. A page that dies
  // again right after its reload would only loop, so then the window stays as it is.
  static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                         : "was ended";
    const auto now = std::chrono::steady_clock::now();
    const bool just_reloaded = self->page_reloaded_at_ && now - *self->page_reloaded_at_ < kPageReloadPause;
    std::fprintf(stderr, "quarn kinlet: the page's process %s; %s\n", why,
                 just_reloaded ? "it did so right after a reload, so the page stays closed"
                               : "loading the page again");
    if (just_reloaded || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    self->page_reloaded_at_ = now;
    webkit_web_view_reload(view);
  }

  // --- first paint and screenshot --------------------------------------------------------------

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->without_gl_.reset();  // the web process runs: children get the environment as it was
      for (auto& facility : self->facilities_) facility->page_loaded();
    }
    if (event == WEBKIT_LOAD_FINISHED && self->spec_.screenshot_path) self->poll_ready();
  }

  void poll_ready() {
    // Ready once the page has marked itself so (and shows the awaited element) and two frames have
    // been drawn after that. The page watches for it itself, every 50 ms, and answers once: the
    // moment is then seen as the page sees it, not at the pace of calls into it.
    const std::string probe =
        "const selector = " + json_string(spec_.screenshot_when.value_or("")) + ";" + R"(
      return new Promise((ready) => {
        const shown = () => document.documentElement.dataset.kinletReady === '1' &&
          (!selector || document.querySelector(selector) !== null);
        const probe = () => shown()
          ? requestAnimationFrame(() => requestAnimationFrame(() => ready(true)))
          : setTimeout(probe, 50);
        probe();
      });)";
    webkit_web_view_call_async_javascript_function(
        view_, probe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          const bool ready = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value != nullptr) g_object_unref(value);
          if (ready) {
            // First paint is this moment, said before the screenshot (not part of it) is taken.
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - self->spec_.started_at);
            std::fprintf(stderr, "[Shell] first paint after %lld ms\n",
                         static_cast<long long>(elapsed.count()));
            self->take_screenshot();
          } else {
            // The page went away before it was ready (a reload): watch the next one.
            g_timeout_add(
                50,
                [](gpointer d) -> gboolean {
                  static_cast<GtkShell*>(d)->poll_ready();
                  return G_SOURCE_REMOVE;
                },
                self);
          }
        },
        this);
  }

  void take_screenshot() {
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          const std::string path = self->spec_.screenshot_path->string();
          if (surface != nullptr &&
              cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "[Shell] screenshot saved to %s\n", path.c_str());
          } else {
            std::fprintf(stderr, "[Shell] screenshot failed: %s\n",
                         error != nullptr ? error->message : path.c_str());
          }
          if (surface != nullptr) cairo_surface_destroy(surface);
          if (error != nullptr) g_error_free(error);
        },
        this);
  }

  ShellSpec spec_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  static constexpr std::chrono::seconds kPageReloadPause{10};
  std::optional<std::chrono::steady_clock::time_point> page_reloaded_at_;
  std::unique_ptr<GtkMainWindow> main_window_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  int exit_status_ = 0;
  bool quit_requested_ = false;
  guint placement_timer_ = 0;
  gulong resolution_handler_ = 0;
  std::optional<WindowProcessWithoutGl> without_gl_;
  std::optional<WindowGeometry> saved_placement_;
};

}  // namespace
}  // namespace linux_gtk

Result<int> run_shell(ShellSpec spec) {
  linux_gtk::GtkShell shell(std::move(spec));
  return shell.run();
}

}  // namespace kinlet::shell
