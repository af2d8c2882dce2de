// A stand-in for a GPU, for the Wayland share test only: preloaded into xdg-desktop-portal-wlr.
//
// xdg-desktop-portal-wlr 0.7 starts a screen cast only when the compositor's screencopy offers a
// DMA-BUF format next to the shared-memory one. A compositor drawing with a GPU does; sway on this
// machine draws in software (pixman) and offers none, so every Start would fail. This library tells
// the portal backend that each shared-memory format it is offered is also a DMA-BUF format. Without a
// GPU the backend cannot allocate DMA-BUFs anyway, so PipeWire negotiates shared-memory (MemFd)
// buffers and the frames are the compositor's real pixels. A desktop with a GPU needs none of this.
//
// It wraps the listener the backend installs on each zwlr_screencopy_frame_v1: the frame's "buffer"
// event (a shared-memory format) is passed on, followed by a "linux_dmabuf" event of the same format.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
typedef void (*listener_fn)(void);

// zwlr_screencopy_frame_v1's events, in the protocol's order (version 3).
enum { EVENT_BUFFER = 0, EVENT_LINUX_DMABUF = 5, EVENT_COUNT = 7 };

typedef void (*buffer_event)(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height,
                             uint32_t stride);
typedef void (*linux_dmabuf_event)(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height);

// The backend installs one listener for all its frames: that one is wrapped.
static listener_fn* original;
static listener_fn wrapped[EVENT_COUNT];

#define FOURCC(a, b, c, d) ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

// wl_shm names its two oldest formats 0 and 1; every other wl_shm format is its DRM fourcc.
static uint32_t drm_format_of(uint32_t shm_format) {
  if (shm_format == 0) return FOURCC('A', 'R', '2', '4');
  if (shm_format == 1) return FOURCC('X', 'R', '2', '4');
  return shm_format;
}

static void buffer_then_dmabuf(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height,
                               uint32_t stride) {
  ((buffer_event)original[EVENT_BUFFER])(data, frame, format, width, height, stride);
  if (original[EVENT_LINUX_DMABUF] != NULL) {
    ((linux_dmabuf_event)original[EVENT_LINUX_DMABUF])(data, frame, drm_format_of(format), width, height);
  }
}

int wl_proxy_add_listener(struct wl_proxy* proxy, listener_fn* implementation, void* data) {
  static int (*next)(struct wl_proxy*, listener_fn*, void*);
  static const char* (*class_of)(struct wl_proxy*);
  if (next == NULL) {
    next = (int (*)(struct wl_proxy*, listener_fn*, void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    class_of = (const char* (*)(struct wl_proxy*))dlsym(RTLD_NEXT, "wl_proxy_get_class");
  }
  if (class_of != NULL && strcmp(class_of(proxy), "zwlr_screencopy_frame_v1") == 0 &&
      (original == NULL || original == implementation) && implementation[EVENT_BUFFER] != NULL) {
    if (original == NULL) {
      original = implementation;
      memcpy(wrapped, implementation, sizeof wrapped);
      wrapped[EVENT_BUFFER] = (listener_fn)buffer_then_dmabuf;
    }
    return next(proxy, wrapped, data);
  }
  return next(proxy, implementation, data);
}
