/*
 * Converts decoded GStreamer video samples into Cairo image surfaces and paints the newest one in
 * a top-level GTK window. frame_of_sample copies the pixels out of a sample and may run on any
 * thread. show_frame, present and hide then work on one Widgets struct that holds the window, the
 * scroller, the drawing area and the current frame; every signal handler reaches it through the
 * pointer passed as user data. The window takes the picture's proportions when a frame is first
 * shown, is refitted when the picture changes size unless the user resized it, and a double-click
 * switches between fitted and 1:1 drawing.
 */
#include "shell/linux/rtc/screen_viewer.h"

#include <gst/video/video.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

namespace kinlet::shell::rtc {

// Maps plane 0 of the sample's buffer for reading and copies it row by row into a new RGB24
// surface. It returns null when the caps cannot be parsed, the buffer is missing, the map fails or
// the surface cannot be created, and it unmaps the frame first wherever it had been mapped.
ScreenFrame frame_of_sample(GstSample* sample) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return nullptr;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoFrame frame;
  if (buffer == nullptr || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return nullptr;
  const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
  // The shared_ptr owns the surface and destroys it when the last holder lets go, so a frame
  // handed to show_frame outlives this call.
  ScreenFrame surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    gst_video_frame_unmap(&frame);
    return nullptr;
  }
  // Flushing before writing straight into the surface memory, and marking it dirty afterwards,
  // keeps Cairo from applying pending drawing over the copy or reusing cached pixels.
  cairo_surface_flush(surface.get());
  auto* to = cairo_image_surface_get_data(surface.get());
  const int to_stride = cairo_image_surface_get_stride(surface.get());
  const auto* from = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int from_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  // The two strides can differ because of row padding, so copying the smaller one stays inside
  // both buffers. For example, a 1000-pixel-wide frame whose GStreamer rows are padded to 4096
  // bytes, against Cairo's 4000, copies 4000 bytes per row.
  const std::size_t row = static_cast<std::size_t>(std::min(to_stride, from_stride));
  for (int y = 0; y < height; ++y) std::memcpy(to + y * to_stride, from + y * from_stride, row);
  cairo_surface_mark_dirty(surface.get());
  gst_video_frame_unmap(&frame);
  return surface;
}

// The viewer's widgets and current frame. Signal handlers keep this struct's address, and the
// unique_ptr in ScreenViewer keeps it at one place for the window's whole life.
struct ScreenViewer::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* canvas = nullptr;
  ScreenFrame frame;
  bool actual_size = false;  // 1:1 with scrolling, instead of fitted
  bool sized = false;        // the window took the picture's proportions

  int frame_width() const { return frame ? cairo_image_surface_get_width(frame.get()) : 0; }
  int frame_height() const { return frame ? cairo_image_surface_get_height(frame.get()) : 0; }

  // In actual-size mode the canvas requests the frame's pixel size, so the scroller shows
  // scrollbars. Otherwise -1,-1 drops the request and the canvas fills whatever space the scroller
  // gives it.
  void apply_mode() {
    if (actual_size && frame) {
      gtk_widget_set_size_request(canvas, frame_width(), frame_height());
    } else {
      gtk_widget_set_size_request(canvas, -1, -1);
    }
    gtk_widget_queue_draw(canvas);
  }

  // The window takes the shared picture's proportions, within most of the monitor: at its first frame,
  // and again when the picture changes size (a shared window that grows) unless the user has sized
  // the window since.
  int fitted_width = 0, fitted_height = 0;

  // Fits the picture within 85% of the primary monitor's work area, falling back to the first
  // monitor and then to 1280x800, never scaling up and never going below 320x200. For a 3840x2160
  // picture on a 1920x1050 work area, scale = min(1, 1632/3840 = 0.425, 892.5/2160 = 0.413) =
  // 0.413, which gives about 1586x892.
  void fit_to_frame() {
    if (!frame) return;
    sized = true;
    GdkRectangle area{0, 0, 1280, 800};
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    const double scale =
        std::min({1.0, area.width * 0.85 / frame_width(), area.height * 0.85 / frame_height()});
    fitted_width = std::max(320, static_cast<int>(frame_width() * scale));
    fitted_height = std::max(200, static_cast<int>(frame_height() * scale));
    gtk_window_resize(GTK_WINDOW(window), fitted_width, fitted_height);
  }

  void size_to_first_frame() {
    if (!sized) fit_to_frame();
  }

  // Any difference from the size fit_to_frame last requested counts as the user having resized the
  // window.
  bool user_sized() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width != fitted_width || height != fitted_height;
  }

  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
    cairo_paint(cr);
    if (!self->frame) {
      cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 15);
      const char* waiting = "Waiting for the shared screen…";
      cairo_text_extents_t extents;
      cairo_text_extents(cr, waiting, &extents);
      cairo_move_to(cr, (width - extents.width) / 2, height / 2);
      cairo_show_text(cr, waiting);
      return TRUE;
    }
    const double fw = self->frame_width(), fh = self->frame_height();
    const double scale = self->actual_size ? 1.0 : std::min(width / fw, height / fh);
    // The offset is clamped at zero, so a picture larger than the canvas is anchored at its
    // top-left corner instead of being shifted off it.
    cairo_translate(cr, std::max(0.0, (width - fw * scale) / 2), std::max(0.0, (height - fh * scale) / 2));
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, self->frame.get(), 0, 0);
    // Good filtering when shrinking keeps text legible; at 1:1 every pixel is the sender's own.
    cairo_pattern_set_filter(cairo_get_source(cr), scale == 1.0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    return TRUE;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    // Other buttons and single clicks return FALSE so the event keeps propagating.
    if (event->type != GDK_2BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    self->actual_size = !self->actual_size;
    self->apply_mode();
    return TRUE;
  }

  // Returning TRUE stops the default destruction; the window is only hidden, so it can be
  // presented again and the destructor still owns it.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
  }
};

ScreenViewer::ScreenViewer() : widgets_(std::make_unique<Widgets>()) {
  auto& w = *widgets_;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Takes ownership of the new toplevel; this is balanced by the unref after gtk_widget_destroy in
  // the destructor.
  g_object_ref_sink(w.window);
  gtk_window_set_default_size(GTK_WINDOW(w.window), 960, 600);
  gtk_window_set_role(GTK_WINDOW(w.window), "screen-viewer");
  gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  w.scroller = gtk_scrolled_window_new(nullptr, nullptr);
  w.canvas = gtk_drawing_area_new();
  gtk_widget_add_events(w.canvas, GDK_BUTTON_PRESS_MASK);
  // No tooltip: one would pop up over the shared code wherever the pointer rests. Screen readers still
  // learn what a double-click does.
  AtkObject* accessible = gtk_widget_get_accessible(w.canvas);
  atk_object_set_name(accessible, "Shared screen");
  atk_object_set_description(accessible, "Double-click: fit to the window, or show at actual size");
  g_signal_connect(w.canvas, "draw", G_CALLBACK(Widgets::on_draw), &w);
  g_signal_connect(w.canvas, "button-press-event", G_CALLBACK(Widgets::on_button), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(Widgets::on_delete), &w);
  gtk_container_add(GTK_CONTAINER(w.scroller), w.canvas);
  gtk_container_add(GTK_CONTAINER(w.window), w.scroller);
  // Only the children are shown here; the window itself stays hidden until present.
  gtk_widget_show_all(w.scroller);
}

ScreenViewer::~ScreenViewer() {
  // The handlers are disconnected first, so nothing emitted during destruction reaches the Widgets
  // struct, which is freed right after this destructor.
  g_signal_handlers_disconnect_by_data(widgets_->window, widgets_.get());
  g_signal_handlers_disconnect_by_data(widgets_->canvas, widgets_.get());
  gtk_widget_destroy(widgets_->window);
  g_object_unref(widgets_->window);
}

void ScreenViewer::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(widgets_->window), title.c_str());
}

void ScreenViewer::present() {
  // show_frame returns early while the window is hidden, so a frame that arrived before the window
  // opened gets its proportions here.
  widgets_->size_to_first_frame();
  gtk_window_present(GTK_WINDOW(widgets_->window));
}

void ScreenViewer::hide() {
  // The next share starts afresh: its own proportions, and never the last one's final picture.
  widgets_->frame.reset();
  widgets_->sized = false;
  // With no frame, this clears any actual-size request left on the canvas.
  widgets_->apply_mode();
  gtk_widget_hide(widgets_->window);
}

void ScreenViewer::show_frame(ScreenFrame frame) {
  auto& w = *widgets_;
  // This is worked out before the frame is replaced. A refit happens only when the size changed,
  // the window was already fitted once, fitted mode is on and the user has not resized the window.
  const bool resized = !w.frame || w.frame_width() != cairo_image_surface_get_width(frame.get()) ||
                       w.frame_height() != cairo_image_surface_get_height(frame.get());
  const bool refit = resized && w.sized && !w.actual_size && !w.user_sized();
  w.frame = std::move(frame);
  // The frame is kept even while the window is hidden, so present shows the newest one.
  if (!gtk_widget_get_visible(w.window)) return;
  if (refit) {
    w.fit_to_frame();
  } else {
    w.size_to_first_frame();
  }
  // In actual-size mode the canvas request has to follow the new dimensions.
  if (resized) w.apply_mode();
  gtk_widget_queue_draw(w.canvas);
}

}  // namespace kinlet::shell::rtc
