/*
 * Supports the desktop tests by starting child processes, running a dbus-daemon of the test's own,
 * standing in for the tray watcher, recording launcher badge signals and inspecting the app's X11
 * window. Spawned processes get the test's environment plus per-call overrides, with output sent
 * to a log. The fake watcher and the signal recorder receive D-Bus traffic through callbacks that
 * run only when the default main context is iterated. wait_until is what iterates that context, so
 * their state changes only while a test is polling through it. The PrivateBus must outlive every
 * connection, watcher and recorder built on its address.
 */
#include "desktop_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test process's own environment, which spawn copies before applying overrides.
extern char** environ;

namespace kinlet::test_desktop {
namespace {

// Introspection data for the one interface registered; only RegisterStatusNotifierItem does any
// work, and the other method gets an empty reply.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Pass a negative descriptor to leave that stream as the test's own; throws if the program cannot
// be started.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int stdout_fd, int stderr_fd) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    // Entries without '=' are dropped; the map keeps one value per name, in name order.
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Overrides replace inherited values, so HOME or DBUS_SESSION_BUS_ADDRESS given by a test always
  // wins.
  for (const auto& [key, value] : env) merged[key] = value;
  std::vector<std::string> env_text;
  for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp and argp point into env_text and args, which must stay alive until posix_spawnp has
  // returned.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  pid_t pid = -1;
  // posix_spawnp searches PATH, which is how a bare "dbus-daemon" is found, and it returns an
  // error number instead of setting errno.
  const int failed = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

void stop(pid_t pid) {
  // Guards against -1: kill with that pid would signal every process the user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Up to 100 polls of 20 ms, about two seconds, for a clean exit before SIGKILL and a blocking
  // reap.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

// The condition is checked before any waiting, so one that already holds returns true at once even
// with a zero timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Dispatches at most one pending source without blocking; it sleeps 10 ms only when nothing
    // was ready, so queued D-Bus messages are handled quickly.
    if (g_main_context_iteration(nullptr, FALSE) == FALSE)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// --- PrivateBus ------------------------------------------------------------------------------------

PrivateBus::PrivateBus() {
  // mkdtemp replaces the X's with a unique name and creates the directory, so parallel runs get
  // separate configs.
  char pattern[] = "/tmp/kinlet-desktop-bus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  config_dir_ = pattern;
  const auto config = config_dir_ / "session.conf";
  // The config holds no service directory, so the daemon activates nothing, and its policy lets
  // any client send, eavesdrop and own any name.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:tmpdir=/tmp</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // --print-address=1 writes the listening address to stdout, which is the pipe's write end.
  pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, {},
               out[1], -1);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
  address_ = line;
}

PrivateBus::~PrivateBus() {
  stop(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(config_dir_, ignored);
}

GDBusConnection* PrivateBus::connect() const {
  GError* failure = nullptr;
  // MESSAGE_BUS_CONNECTION makes the connection register with the daemon, giving it a unique name
  // it needs to own names and receive calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (bus == nullptr) {
    const std::string message = failure->message;
    g_error_free(failure);
    throw std::runtime_error("cannot connect to the private bus: " + message);
  }
  return bus;
}

// --- FakeStatusNotifierWatcher ---------------------------------------------------------------------

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(GDBusConnection* bus) : bus_(bus) {
  node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static because the registration keeps pointing at the vtable after the constructor returns.
  static const GDBusInterfaceVTable vtable = {
      &FakeStatusNotifierWatcher::on_call, &FakeStatusNotifierWatcher::on_get, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  // `this` is the callback data here and at registration, so the object must not move; owned_
  // turns true only once the acquired callback runs during main-context iteration.
  name_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<FakeStatusNotifierWatcher*>(data)->owned_ = true;
      },
      nullptr, this, nullptr);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  g_bus_unown_name(name_);
  g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_node_info_unref(node_);
}

void FakeStatusNotifierWatcher::on_call(GDBusConnection* connection, const char* sender, const char*,
                                        const char*, const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeStatusNotifierWatcher*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    Item item;
    // The argument is either an object path, served by the caller's own connection, or a bus name
    // serving the default path.
    if (service[0] == '/') {
      item = {sender, service};
    } else {
      item = {service, "/StatusNotifierItem"};
    }
    self->items_.push_back(item);
    // The signal argument concatenates service and path, e.g. ":1.7" and "/StatusNotifierItem"
    // give ":1.7/StatusNotifierItem".
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
  }
  // Every method, including RegisterStatusNotifierHost, gets an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeStatusNotifierWatcher::on_get(GDBusConnection*, const char*, const char*, const char*,
                                            const char* property, GError**, gpointer data) {
  auto* self = static_cast<FakeStatusNotifierWatcher*>(data);
  // Always reporting a registered host tells the app a tray exists.
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Any other property, which by the XML leaves RegisteredStatusNotifierItems, lists the items in
  // the same concatenated form as the signal.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : self->items_)
    g_variant_builder_add(&items, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&items);
}

// --- LauncherEntryRecorder -------------------------------------------------------------------------

LauncherEntryRecorder::LauncherEntryRecorder(GDBusConnection* bus) : bus_(bus) {
  // Null sender and path match Update signals from any client and object on the bus.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer data) {
        auto* self = static_cast<LauncherEntryRecorder*>(data);
        // Signals with another shape are ignored rather than recorded.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        Update update;
        update.app_uri = uri;
        gint64 count = 0;
        gboolean visible = FALSE;
        // A key missing or of another type leaves that optional empty, which is how tests tell
        // "not sent" from zero or false.
        if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
        if (g_variant_lookup(properties, "count-visible", "b", &visible))
          update.count_visible = visible != FALSE;
        g_variant_unref(properties);
        self->updates_.push_back(update);
      },
      this, nullptr);
}

LauncherEntryRecorder::~LauncherEntryRecorder() {
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

// --- ChildProcess ------------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& log) {
  // stdout and stderr share one truncated log; if open fails, fd is -1 and the child keeps the
  // test's streams.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = spawn(argv, env, fd, fd);
  if (fd >= 0) ::close(fd);
}

ChildProcess::~ChildProcess() {
  // A process already reaped by poll_exit is left alone, since its pid may have been reused.
  if (!ended_) stop(pid_);
}

std::optional<int> ChildProcess::poll_exit() {
  // A pid can be reaped only once, so the first result is cached and returned on later calls.
  if (ended_) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  ended_ = true;
  // A process ended by a signal leaves status_ empty while ended_ turns true, which is why
  // has_exited also checks ended_.
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return status_;
}

// --- X11Window ----------------------------------------------------------------------------------------

X11Window::X11Window() {
  display_ = XOpenDisplay(nullptr);
}

X11Window::~X11Window() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool X11Window::find(pid_t pid) {
  // Opened on first use and retried: right after another client goes away the server may refuse
  // a connection for a moment.
  if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return false;
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent_return, &children, &count) ==
      0) {
    return false;
  }
  // Only direct children of the root are examined, and the first match is kept; once window_ is
  // set later calls skip the loop and return true.
  for (unsigned i = 0; i < count && window_ == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    // One 32-bit CARDINAL item is requested; Xlib hands format-32 data back as an array of long,
    // hence the unsigned long read.
    if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &value) == Success &&
        value != nullptr) {
      const unsigned long window_pid = *reinterpret_cast<unsigned long*>(value);
      XWindowAttributes attributes{};
      // GTK also stamps small helper windows; the main window is the large input-output one.
      if (static_cast<pid_t>(window_pid) == pid &&
          XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
          attributes.c_class == InputOutput && attributes.height >= 100) {
        window_ = children[i];
      }
      XFree(value);
    }
  }
  if (children != nullptr) XFree(children);
  return window_ != 0;
}

bool X11Window::is_viewable() {
  XWindowAttributes attributes{};
  // XSync makes the server handle all earlier requests, so the map state reflects a close or show
  // already sent.
  XSync(display_, False);
  return window_ != 0 && XGetWindowAttributes(display_, window_, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool X11Window::has_input_focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit on a child of the top-level window.
  while (focus != 0 && focus != PointerRoot && focus != window_) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, focus, &root_return, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    // Reaching a window whose parent is the root without meeting window_ means focus belongs to
    // another top-level window.
    if (parent == root_return) return false;
    focus = parent;
  }
  return focus == window_ && window_ != 0;
}

void X11Window::request_close() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  // ClientMessage with WM_PROTOCOLS and WM_DELETE_WINDOW in data.l[0], format 32; no event mask
  // sends it to the window's owning client.
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kinlet::test_desktop
