/*
 * Drives the desktop portal's screen-cast handshake on the session bus and wraps the result as a
 * PortalScreenCast. start() hands its Done callback to a CastRequest that owns itself. That
 * request gets the bus and reads the ScreenCast properties. It then chains CreateSession,
 * SelectSources and Start, each answered by a Request's Response signal, and ends with
 * OpenPipeWireRemote. Each step is a member pointer run when its reply or signal arrives. On
 * success the bus, session handle, PipeWire descriptor, node and size move into a Grant owned by
 * the new cast, which keeps watching for the session closing or the portal leaving the bus. A
 * failure closes any session already made and reports one error through Done.
 */
#include "shell/linux/rtc/portal_screencast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <string>
#include <utility>

#include "common/unique_fd.h"
#include "shell/linux/desktop_portal.h"
#include "shell/linux/gio_handles.h"

namespace kinlet::shell::rtc {
namespace {

using portal::kRequest;
using portal::kSession;
constexpr const char* kPortal = portal::kName;
constexpr const char* kPortalPath = portal::kPath;
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The portal's bit masks (AvailableSourceTypes, AvailableCursorModes) and answers (Response).
constexpr unsigned kMonitor = 1;
constexpr unsigned kWindow = 2;
constexpr unsigned kCursorEmbedded = 2;
// A Response of 0 means success and this code means the user dismissed the dialog; responded()
// treats any other code as a refusal.
constexpr unsigned kResponseCancelled = 1;
// available() is a synchronous question to the bus; the portal may have to be started for it.
constexpr int kAvailableTimeoutMs = 3000;

template <typename T>
using ObjectPtr = GObjectPtr<T>;

// Removes the remote error name that GDBus puts before the message, leaving only the readable
// text; `error` is dereferenced, so it must not be null.
std::string text_of(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

using Subscription = SignalSubscription;

// The signals that end a session besides our own Close: the portal closed it, or the portal left the bus
// (the name's new owner is empty).
template <typename Owner>
Subscription watch_session_closed(GDBusConnection* bus, const std::string& session, Owner* owner) {
  return Subscription::subscribe(
      bus, kPortal, kSession, "Closed", session.c_str(), nullptr,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* data) {
        static_cast<Owner*>(data)->ended_by_desktop();
      },
      owner);
}

template <typename Owner>
Subscription watch_portal_gone(GDBusConnection* bus, Owner* owner) {
  // arg0 is matched against the portal's name, so only owner changes of that one name reach the
  // callback.
  return Subscription::subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kPortal,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         void* data) {
        const char* new_owner = nullptr;
        // The three strings are name, old owner and new owner; only the new owner is read,
        // borrowed from `parameters` through &s, so nothing needs freeing.
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        // A nonempty new owner means the name moved to another process, which is not treated as an
        // end.
        if (new_owner[0] == '\0') static_cast<Owner*>(data)->ended_by_desktop();
      },
      owner);
}

void close_session(GDBusConnection* bus, const std::string& session) {
  // There is no callback and auto-start is off, so a portal that has already left the bus is not
  // launched just to receive a Close.
  g_dbus_connection_call(bus, kPortal, session.c_str(), kSession, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void add(GVariantBuilder* options, const char* key, GVariant* value) {
  g_variant_builder_add(options, "{sv}", key, value);
}

// Makes `context` the thread-default while the request works: GDBus delivers each answer and signal on
// the context that was thread-default when it was asked for, and `done` runs where start() was called.
class InContext {
 public:
  explicit InContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  // Popping in the destructor pairs the push with every return path of the scope that holds it.
  ~InContext() { g_main_context_pop_thread_default(context_); }
  InContext(const InContext&) = delete;
  InContext& operator=(const InContext&) = delete;

 private:
  GMainContext* context_;
};

// The tokens name our requests and session on the bus: unique within this process.
std::string next_token() {
  // The counter makes each token distinct within the process, and the atomic keeps it correct when
  // several threads ask.
  static std::atomic<unsigned> counter{0};
  return "kinlet_" + std::to_string(++counter) + "_" + std::to_string(g_random_int());
}

}  // namespace

// Outlives the CastRequest that fills it. It holds its own bus reference, the session to close
// later and the PipeWire descriptor. Its address stays fixed, so it serves as the subscriptions'
// user data and forwards to its cast.
struct PortalScreenCast::Grant {
  void ended_by_desktop() { cast->ended_by_desktop(); }

  PortalScreenCast* cast = nullptr;
  ObjectPtr<GDBusConnection> bus;
  std::string session;
  UniqueFd pipewire;
  unsigned node = 0;
  int width = 0;
  int height = 0;
  Subscription closed;
  Subscription portal_gone;
};

namespace {

// The portal's handshake: CreateSession, SelectSources, Start (each answered later by its Request's
// Response signal, which may wait for the user's choice in the desktop's dialog), then
// OpenPipeWireRemote. It owns itself from start() until `done` has run and no call of its own is still
// on the way.
class CastRequest {
 public:
  // Ownership is released at once; returned() or finish() deletes the request. in_flight_ starts
  // at one for g_bus_get, so an answer arriving after done has run still finds the object alive.
  static void begin(PortalScreenCast::Done done) {
    auto* request = std::make_unique<CastRequest>(std::move(done)).release();
    request->in_flight_++;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &CastRequest::got_bus, request);
  }
  // Takes a reference on the caller's thread-default context, released in the destructor;
  // InContext pushes it before each later call so answers come back there.
  explicit CastRequest(PortalScreenCast::Done done)
      : done_(std::move(done)), context_(g_main_context_ref_thread_default()) {}
  ~CastRequest() { g_main_context_unref(context_); }
  CastRequest(const CastRequest&) = delete;
  CastRequest& operator=(const CastRequest&) = delete;

  void ended_by_desktop() {
    const InContext scope(context_);
    fail("the desktop ended the screen sharing session");
  }

 private:
  using ReplyStep = void (CastRequest::*)(GVariant* reply, GUnixFDList* fds);
  using ResponseStep = void (CastRequest::*)(GVariant* results);
  struct PendingCall {
    CastRequest* request;
    ReplyStep step;
  };

  static void got_bus(GObject*, GAsyncResult* result, void* data) {
    auto* self = static_cast<CastRequest*>(data);
    const InContext scope(self->context_);
    GError* raw_error = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw_error));
    ErrorPtr error(raw_error);
    // returned() comes after the finish call, so the bus and error are taken and freed even when
    // the request has already answered.
    if (self->returned()) return;
    if (!bus) return self->fail("no session bus (" + text_of(error.get()) + ")");
    self->bus_ = std::move(bus);
    // Watching starts here, so a portal that leaves mid-handshake fails the request instead of
    // leaving done unanswered.
    self->portal_gone_ = watch_portal_gone(self->bus_.get(), self);
    self->call(kPortalPath, kProperties, "GetAll", g_variant_new("(s)", kScreenCast),
               &CastRequest::got_properties);
  }

  void got_properties(GVariant* reply, GUnixFDList*) {
    // GetAll answers (a{sv}) and child 0 is the dictionary. Missing keys leave their zero
    // defaults, so an absent AvailableSourceTypes ends in the failure below.
    VariantPtr properties(g_variant_get_child_value(reply, 0));
    unsigned source_types = 0;
    unsigned cursor_modes = 0;
    unsigned version = 0;
    g_variant_lookup(properties.get(), "AvailableSourceTypes", "u", &source_types);
    g_variant_lookup(properties.get(), "AvailableCursorModes", "u", &cursor_modes);
    g_variant_lookup(properties.get(), "version", "u", &version);
    // Only the monitor and window bits are kept: a mask of 7 becomes 3, and SelectSources then
    // offers both kinds.
    source_types_ = source_types & (kMonitor | kWindow);
    if (source_types_ == 0) return fail("the desktop offers no screen or window to share");
    cursor_embedded_ = (cursor_modes & kCursorEmbedded) != 0;
    // Sources chosen once are remembered only when asked to (persist_mode, from version 4): never here.
    persist_option_ = version >= 4;

    ask(
        "CreateSession",
        [](GVariantBuilder* options) {
          // The token names the session object the portal creates, reported back as
          // session_handle.
          add(options, "session_handle_token", g_variant_new_string(next_token().c_str()));
          return g_variant_new("(a{sv})", options);
        },
        &CastRequest::session_created);
  }

  void session_created(GVariant* results) {
    const char* session = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &session)) {
      return fail("the desktop portal named no session");
    }
    session_ = session;
    // Watched as soon as it is known, so a Closed during the user's dialog fails the request;
    // fail() then finds session_ set and closes it.
    session_closed_ = watch_session_closed(bus_.get(), session_, this);
    ask(
        "SelectSources",
        [this](GVariantBuilder* options) {
          add(options, "types", g_variant_new_uint32(source_types_));
          // FALSE lets the user pick one source, matching started(), which reads only the first
          // stream.
          add(options, "multiple", g_variant_new_boolean(FALSE));
          if (cursor_embedded_) add(options, "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
          if (persist_option_) add(options, "persist_mode", g_variant_new_uint32(0));
          return g_variant_new("(oa{sv})", session_.c_str(), options);
        },
        &CastRequest::sources_selected);
  }

  void sources_selected(GVariant*) {
    ask(
        "Start",
        [this](GVariantBuilder* options) {
          // The empty string is the parent window identifier, so no window is named for the
          // dialog.
          return g_variant_new("(osa{sv})", session_.c_str(), "", options);
        },
        &CastRequest::started);
  }

  void started(GVariant* results) {
    // Each stream is (node id, properties). Only the first is used, and its node id later becomes
    // pipewiresrc's path.
    VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0)
      return fail("the desktop portal granted no stream");
    VariantPtr properties;
    {
      GVariant* raw_properties = nullptr;
      g_variant_get_child(streams.get(), 0, "(u@a{sv})", &node_, &raw_properties);
      properties.reset(raw_properties);
    }
    // Without a size entry, width_ and height_ stay 0, which width() and height() then report.
    g_variant_lookup(properties.get(), "size", "(ii)", &width_, &height_);
    // Set here because this call does not go through ask(): OpenPipeWireRemote answers directly
    // rather than through a Response signal.
    step_ = "OpenPipeWireRemote";
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    call(kPortalPath, kScreenCast, step_, g_variant_new("(oa{sv})", session_.c_str(), &options),
         &CastRequest::remote_opened);
  }

  void remote_opened(GVariant* reply, GUnixFDList* fds) {
    int index = -1;
    // The h value is an index into the attached descriptor list, not a descriptor: index 0 picks
    // the first fd in `fds`.
    g_variant_get(reply, "(h)", &index);
    GError* raw_error = nullptr;
    // g_unix_fd_list_get answers a duplicate, or -1 on error, so UniqueFd owns a descriptor
    // independent of `fds`.
    UniqueFd pipewire(fds != nullptr ? g_unix_fd_list_get(fds, index, &raw_error) : -1);
    ErrorPtr error(raw_error);
    if (!pipewire.valid()) return fail("the desktop portal sent no PipeWire connection");
    auto grant = std::make_unique<PortalScreenCast::Grant>();
    // A new reference, so the grant's bus outlives this request's.
    grant->bus = ObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus_.get())));
    grant->session = std::move(session_);
    grant->pipewire = std::move(pipewire);
    grant->node = node_;
    grant->width = width_;
    grant->height = height_;
    // The cast watches the session before this request stops watching it: no Closed falls between.
    auto cast = std::make_unique<PortalScreenCast>(std::move(grant));
    // A moved-from string is only guaranteed valid, so it is emptied here to leave no session for
    // this request to close.
    session_.clear();
    finish(std::move(cast));
  }

  // Sends one method call whose answer comes as its Request's Response: subscribed before the call, at
  // the path the handle_token names (portals since 0.9 put the request there). `make_parameters` gets the
  // call's options with the handle_token in them and answers the call's parameters.
  template <typename MakeParameters>
  void ask(const char* method, MakeParameters&& make_parameters, ResponseStep then) {
    step_ = method;
    const std::string token = next_token();
    const std::string path = portal::request_path(bus_.get(), token);
    // One response step is pending at a time; each ask replaces the previous one.
    on_response_ = then;
    response_ = Subscription::subscribe(bus_.get(), kPortal, kRequest, "Response", path.c_str(), nullptr,
                                        &CastRequest::responded, this);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    add(&options, "handle_token", g_variant_new_string(token.c_str()));
    // The immediate reply is ignored by request_sent; the step's real result arrives through
    // responded.
    call(kPortalPath, kScreenCast, method, make_parameters(&options), &CastRequest::request_sent);
  }

  void request_sent(GVariant*, GUnixFDList*) {}

  static void responded(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, void* data) {
    auto* self = static_cast<CastRequest*>(data);
    const InContext scope(self->context_);
    unsigned response = 0;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    VariantPtr results(raw_results);
    // Unsubscribing before dispatch means a step calling ask() installs a fresh subscription, and
    // a repeated Response cannot rerun a step.
    self->response_.reset();
    // Finished directly rather than through fail(), so the text stays exactly as shown, without
    // the "could not start" prefix.
    if (response == kResponseCancelled) return self->finish(error("Screen sharing was cancelled."));
    if (response != 0) return self->fail("the desktop refused " + std::string(self->step_));
    (self->*(self->on_response_))(results.get());
  }

  void call(const char* path, const char* interface, const char* method, GVariant* parameters,
            ReplyStep then) {
    in_flight_++;
    // Each call carries its own continuation in a heap PendingCall, freed in replied, and adds one
    // to in_flight_.
    auto pending = std::make_unique<PendingCall>(PendingCall{this, then});
    g_dbus_connection_call_with_unix_fd_list(bus_.get(), kPortal, path, interface, method, parameters,
                                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                                             &CastRequest::replied, pending.release());
  }

  static void replied(GObject* source, GAsyncResult* result, void* data) {
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    CastRequest* self = pending->request;
    const InContext scope(self->context_);
    GUnixFDList* raw_fds = nullptr;
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &raw_fds,
                                                                     result, &raw_error));
    ObjectPtr<GUnixFDList> fds(raw_fds);
    ErrorPtr error(raw_error);
    if (self->returned()) return;
    // Only the GetAll call is recognised by its step, since it is the only call using
    // got_properties.
    if (!reply && pending->step == &CastRequest::got_properties) {
      // The first question to the portal: no answer means no portal, or one without screen casts.
      return self->fail(
          "the desktop has no screen sharing portal (xdg-desktop-portal with a backend for "
          "this desktop): " +
          text_of(error.get()));
    }
    if (!reply) return self->fail(std::string(self->step_) + " failed: " + text_of(error.get()));
    (self->*(pending->step))(reply.get(), fds.get());
  }

  // Called as each of our calls comes back: true when the request has already answered (the caller
  // must then leave it alone), deleting it once the last call is back.
  bool returned() {
    in_flight_--;
    if (done_) return false;
    // For example, done has run with one call still out: that call's reply brings in_flight_ to 0
    // here and deletes the request.
    if (in_flight_ == 0) std::unique_ptr<CastRequest> last(this);
    return true;
  }

  void fail(const std::string& what) {
    // Before CreateSession answers, session_ is empty and no Close is sent.
    if (!session_.empty() && bus_) close_session(bus_.get(), session_);
    finish(error("Screen sharing could not start: " + what + "."));
  }

  void finish(Result<std::unique_ptr<PortalScreenCast>> result) {
    // All subscriptions go first, so no further signal reaches this object.
    response_.reset();
    session_closed_.reset();
    portal_gone_.reset();
    session_.clear();
    PortalScreenCast::Done done = std::move(done_);
    // done_ is emptied before done runs, so returned() sees an answered request even if done
    // starts more work.
    done_ = nullptr;
    if (done) done(std::move(result));
    // Deletes only when no reply is still on the way; otherwise the last returned() does it.
    // Members must not be touched after this line.
    if (in_flight_ == 0) std::unique_ptr<CastRequest> last(this);
  }

  PortalScreenCast::Done done_;
  GMainContext* context_;  // the caller's: every later call, signal and `done` runs there
  int in_flight_ = 0;
  ObjectPtr<GDBusConnection> bus_;
  // Names the current step in error texts, and stays "the request" until the first ask.
  const char* step_ = "the request";
  ResponseStep on_response_ = nullptr;
  Subscription response_;
  Subscription session_closed_;
  Subscription portal_gone_;
  unsigned source_types_ = 0;
  bool cursor_embedded_ = false;
  bool persist_option_ = false;
  std::string session_;
  unsigned node_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

bool PortalScreenCast::available() {
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // Reading ScreenCast's version property checks for both the portal and the interface. The
  // expected (v) type makes a reply of any other shape count as absent, and a bus that cannot be
  // reached gives false before any call.
  VariantPtr version(g_dbus_connection_call_sync(
      bus.get(), kPortal, kPortalPath, kProperties, "Get", g_variant_new("(ss)", kScreenCast, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kAvailableTimeoutMs, nullptr, nullptr));
  return version != nullptr;
}

void PortalScreenCast::start(Done done) {
  CastRequest::begin(std::move(done));
}

// The subscriptions use the Grant as user data rather than this cast, and the destructor resets
// them before the Grant is freed.
PortalScreenCast::PortalScreenCast(std::unique_ptr<Grant> grant) : grant_(std::move(grant)) {
  grant_->cast = this;
  grant_->closed = watch_session_closed(grant_->bus.get(), grant_->session, grant_.get());
  grant_->portal_gone = watch_portal_gone(grant_->bus.get(), grant_.get());
}

PortalScreenCast::~PortalScreenCast() {
  grant_->closed.reset();
  grant_->portal_gone.reset();
  // Unsubscribed first so no signal reaches a cast being destroyed; Close is sent only when the
  // desktop has not already ended the session.
  if (!ended_) close_session(grant_->bus.get(), grant_->session);
}

Result<GstElement*> PortalScreenCast::make_source() const {
  if (ended_) return error("The screen sharing session has ended.");
  GstElement* source = gst_element_factory_make("pipewiresrc", nullptr);
  if (source == nullptr) {
    return error(
        "Screen sharing on Wayland needs PipeWire's GStreamer plugin (the gstreamer1.0-pipewire package).");
  }
  // pipewiresrc connects on its own duplicate of the descriptor.
  const std::string node = std::to_string(grant_->node);
  // The grant keeps its descriptor, so later calls can make more sources; the node id goes in as
  // decimal text, so node 57 becomes "57".
  g_object_set(source, "fd", grant_->pipewire.get(), "path", node.c_str(), nullptr);
  return source;
}

int PortalScreenCast::width() const {
  return grant_->width;
}

int PortalScreenCast::height() const {
  return grant_->height;
}

void PortalScreenCast::on_closed(std::function<void()> closed) {
  // A callback registered after the end runs immediately, so a late caller does not miss it; an
  // earlier callback is replaced.
  if (ended_) {
    if (closed) closed();
    return;
  }
  closed_ = std::move(closed);
}

void PortalScreenCast::ended_by_desktop() {
  // ended_ makes the rest run once even when both Closed and NameOwnerChanged arrive.
  if (ended_) return;
  ended_ = true;
  grant_->closed.reset();
  grant_->portal_gone.reset();
  // Moved out before it runs, so closed_ is empty afterwards and the callback cannot run a second
  // time.
  if (auto closed = std::move(closed_)) closed();
}

}  // namespace kinlet::shell::rtc
