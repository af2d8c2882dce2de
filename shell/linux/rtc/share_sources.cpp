/*
 * Lists what can be shared on an X11 display and builds the GStreamer capture for a chosen entry.
 * Entries are named "screen" or "window:" plus a decimal X window id: list_share_sources produces
 * those ids, and make_x11_capture, share_source_exists and share_source_size parse them back.
 * Window data comes from X properties, read through a helper that frees X-allocated memory, and
 * each read of a window that may vanish runs inside a GDK error trap. Thumbnails are grabbed only
 * while listing, scaled to 192 pixels wide and returned as PNG data: URLs. When the default
 * display is not X11, the functions return an error, false or nullopt.
 */
#include "shell/linux/rtc/share_sources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <optional>

#include "shell/linux/rtc/media_chains.h"

namespace kinlet::shell::rtc {
namespace {

constexpr int kThumbnailWidth = 192;
constexpr const char* kScreenId = "screen";
constexpr std::string_view kWindowPrefix = "window:";

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  // A null result here is how every public function below detects that no X11 display is in use.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// Runs `read` with X errors trapped: a window may vanish between listing it and reading it.
template <typename Read>
auto trapped(Read read) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // Popping the trap waits for the server, so an error caused by any request inside `read` is
  // reported as `failed` instead of reaching the default X error handler.
  auto value = read();
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return std::make_pair(std::move(value), failed);
}

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// One property of `window` as raw items (nullptr when absent).
std::unique_ptr<unsigned char, XFreeDeleter> property(Display* display, Window window, const char* name,
                                                      Atom type, unsigned long& count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  count = 0;
  // With only_if_exists set, an atom the server has never interned means no window carries the
  // property, so no atom is created just to ask.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return nullptr;
  // Requests up to 65536 32-bit units starting at offset 0; any longer remainder is left unread.
  if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &actual_type, &format, &count,
                         &remaining, &data) != Success) {
    return nullptr;
  }
  // The data is wrapped before the type check, so it is freed on every return path.
  std::unique_ptr<unsigned char, XFreeDeleter> held(data);
  // An actual type of None means the window has no such property.
  if (actual_type == None) return nullptr;
  return held;
}

// Prefers the UTF-8 _NET_WM_NAME, then WM_NAME of any type. For these 8-bit properties `count` is
// the byte length, and the result is empty when neither property is present.
std::string title_of(Display* display, Window window) {
  unsigned long count = 0;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto name = property(display, window, "_NET_WM_NAME", utf8, count); name && count > 0)
    return std::string(reinterpret_cast<const char*>(name.get()), count);
  if (auto name = property(display, window, "WM_NAME", AnyPropertyType, count); name && count > 0)
    return std::string(reinterpret_cast<const char*>(name.get()), count);
  return {};
}

bool has_property(Display* display, Window window, const char* name) {
  unsigned long count = 0;
  return property(display, window, name, AnyPropertyType, count) != nullptr;
}

std::optional<long> pid_of(Display* display, Window window) {
  unsigned long count = 0;
  // Xlib returns 32-bit items in longs, so the first long holds the CARDINAL value.
  auto pid = property(display, window, "_NET_WM_PID", XA_CARDINAL, count);
  if (!pid || count == 0) return std::nullopt;
  return *reinterpret_cast<const long*>(pid.get());
}

// The application windows on the screen: the window manager's list when there is one, else the
// root's mapped children (or, under a reparenting manager without the list, the client inside each).
std::vector<Window> client_windows(Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> windows;
  unsigned long count = 0;
  // _NET_CLIENT_LIST_STACKING is read bottom to top.
  if (auto list = property(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, count); list && count > 0) {
    const auto* ids = reinterpret_cast<const Window*>(list.get());
    for (unsigned long i = count; i > 0; --i) windows.push_back(ids[i - 1]);  // topmost first
    return windows;
  }
  Window root_out = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // If the tree cannot be read, the result is empty. Otherwise the children are walked from the
  // last, as with the stacking list.
  if (XQueryTree(display, root, &root_out, &parent, &children, &n) == 0) return windows;
  std::unique_ptr<Window, XFreeDeleter> held(children);
  for (unsigned int i = n; i > 0; --i) {
    const Window child = children[i - 1];
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, child, &attributes) == 0) continue;
    // Unmapped windows and override-redirect ones, such as menus and tooltips, are skipped.
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    Window client = child;
    // A mapped child without WM_STATE is taken as the manager's frame, and the first direct child
    // carrying WM_STATE is used instead. If none is found, the frame itself is kept.
    if (!has_property(display, child, "WM_STATE")) {
      Window r = 0, p = 0;
      Window* inner = nullptr;
      unsigned int m = 0;
      if (XQueryTree(display, child, &r, &p, &inner, &m) != 0) {
        std::unique_ptr<Window, XFreeDeleter> inner_held(inner);
        for (unsigned int j = 0; j < m; ++j) {
          if (has_property(display, inner[j], "WM_STATE")) {
            client = inner[j];
            break;
          }
        }
      }
    }
    windows.push_back(client);
  }
  return windows;
}

// Encodes the pixbuf as PNG and returns it as a data: URL, or an empty string if saving fails.
// Both GLib buffers are freed.
std::string base64_png(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) return {};
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  std::string url = std::string("data:image/png;base64,") + encoded;
  g_free(encoded);
  g_free(buffer);
  return url;
}

// A small picture of what `window` shows now, as a data: URL (empty when it cannot be read).
std::string thumbnail_of(GdkWindow* window, int width, int height) {
  if (window == nullptr || width <= 0 || height <= 0) return {};
  GdkPixbuf* full = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (full == nullptr) return {};
  // Keeps the aspect ratio with integer arithmetic, at least 1 row high: 1920x1080 gives
  // 1080*192/1920 = 108 rows.
  const int thumb_height = std::max(1, height * kThumbnailWidth / width);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kThumbnailWidth, thumb_height, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  if (small == nullptr) return {};
  std::string url = base64_png(small);
  g_object_unref(small);
  return url;
}

// Accepts only "window:" followed entirely by decimal digits that form a nonzero number:
// "window:12345" gives 12345, while "window:12x" and "window:0" give nullopt.
std::optional<unsigned long> window_id_of(const std::string& id) {
  if (!id.starts_with(kWindowPrefix)) return std::nullopt;
  unsigned long xid = 0;
  const char* begin = id.data() + kWindowPrefix.size();
  const char* end = id.data() + id.size();
  auto [rest, status] = std::from_chars(begin, end, xid);
  if (status != std::errc() || rest != end || xid == 0) return std::nullopt;
  return xid;
}

}  // namespace

bool x11_capture_available() {
  return x_display() != nullptr;
}

Result<std::vector<ShareSource>> list_share_sources() {
  Display* display = x_display();
  if (display == nullptr) return error("sharing a screen from here needs an X11 session");
  GdkDisplay* gdk_display = gdk_display_get_default();
  std::vector<ShareSource> sources;

  GdkWindow* root = gdk_get_default_root_window();
  ShareSource screen{
      kScreenId, "screen", "Entire screen", {}, gdk_window_get_width(root), gdk_window_get_height(root)};
  // The screen entry is always first and is listed even when its thumbnail is empty.
  screen.thumbnail = thumbnail_of(root, screen.width, screen.height);
  sources.push_back(std::move(screen));

  const long own_pid = static_cast<long>(getpid());
  auto [windows, failed] = trapped([&] { return client_windows(display); });
  (void)failed;
  for (const Window window : windows) {
    auto [entry, lost] = trapped([&]() -> std::optional<ShareSource> {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
      // Windows narrower or shorter than 16 pixels are left out.
      if (attributes.map_state != IsViewable || attributes.width < 16 || attributes.height < 16)
        return std::nullopt;
      // The companion and its viewer are this program's own: sharing them shows nothing useful.
      if (pid_of(display, window) == own_pid) return std::nullopt;
      std::string title = title_of(display, window);
      if (title.empty()) return std::nullopt;
      ShareSource source{std::string(kWindowPrefix) + std::to_string(window),
                         "window",
                         std::move(title),
                         {},
                         attributes.width,
                         attributes.height};
      // The foreign GdkWindow wrapper exists only to grab the thumbnail and is released right
      // away.
      if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display, window)) {
        source.thumbnail = thumbnail_of(foreign, attributes.width, attributes.height);
        g_object_unref(foreign);
      }
      return source;
    });
    // A window is dropped when reading it raised an X error, such as when it vanished, or when a
    // check above rejected it.
    if (!lost && entry) sources.push_back(std::move(*entry));
  }
  return sources;
}

Result<GstElement*> make_x11_capture(const std::string& id) {
  if (x_display() == nullptr) return error("sharing a screen from here needs an X11 session");
  // For the whole screen no xid is set, so ximagesrc captures the root window.
  const bool whole_screen = id == kScreenId;
  const auto xid = window_id_of(id);
  if (!whole_screen && !xid) return error("no such screen or window: " + id);
  // A window closed after the listing gets its own error here instead of a capture that fails
  // later.
  if (!whole_screen && !share_source_exists(id)) return error("that window is gone");
  GstElement* source = gst_element_factory_make("ximagesrc", nullptr);
  if (source == nullptr) return error("screen capture is not available (GStreamer's ximagesrc is missing)");
  // Damage-aware grabs copy only what changed; the pointer is drawn in, as the viewer expects.
  g_object_set(source, "use-damage", TRUE, "show-pointer", TRUE, nullptr);
  if (xid) g_object_set(source, "xid", static_cast<guint64>(*xid), nullptr);
  // The result is a new bin holding ximagesrc, then a capsfilter that fixes the rate at
  // kScreenFrameRate/1, with the filter's src pad exposed as the bin's ghost pad "src".
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* rate = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, kScreenFrameRate, 1, nullptr);
  g_object_set(rate, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(bin), source, rate, nullptr);
  gst_element_link(source, rate);
  GstPad* out = gst_element_get_static_pad(rate, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
  gst_object_unref(out);
  return bin;
}

bool share_source_exists(const std::string& id) {
  return id == kScreenId || share_source_size(id).has_value();
}

std::optional<std::pair<int, int>> share_source_size(const std::string& id) {
  Display* display = x_display();
  if (display == nullptr) return std::nullopt;
  // The screen is measured through the root window. Window ids are parsed, and an id that does not
  // parse yields nullopt.
  const auto xid =
      id == kScreenId ? std::optional<unsigned long>(DefaultRootWindow(display)) : window_id_of(id);
  if (!xid) return std::nullopt;
  auto [size, failed] = trapped([&]() -> std::optional<std::pair<int, int>> {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, *xid, &attributes) == 0) return std::nullopt;
    return std::pair{attributes.width, attributes.height};
  });
  // An X error, as for a window already destroyed, makes the size unreadable, which
  // share_source_exists treats as the window being gone.
  if (failed) return std::nullopt;
  return size;
}

}  // namespace kinlet::shell::rtc
