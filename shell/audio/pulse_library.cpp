#include "shell/audio/pulse_library.h"

#include <dlfcn.h>

#include <optional>

namespace kinlet::audio {
namespace {

std::optional<PulseLibrary> load() {
  // Kept open for the process's life: streams and their callbacks may outlive any one caller.
  void* pulse = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  void* simple = pulse ? ::dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!pulse || !simple) return std::nullopt;
  bool complete = true;
  auto find = [&complete](void* library, const char* name, auto& slot) {
    void* symbol = ::dlsym(library, name);
    complete = complete && symbol != nullptr;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  PulseLibrary l{};
  find(pulse, "pa_mainloop_new", l.mainloop_new);
  find(pulse, "pa_mainloop_free", l.mainloop_free);
  find(pulse, "pa_mainloop_get_api", l.mainloop_get_api);
  find(pulse, "pa_mainloop_iterate", l.mainloop_iterate);
  find(pulse, "pa_context_new", l.context_new);
  find(pulse, "pa_context_connect", l.context_connect);
  find(pulse, "pa_context_disconnect", l.context_disconnect);
  find(pulse, "pa_context_unref", l.context_unref);
  find(pulse, "pa_context_get_state", l.context_get_state);
  find(pulse, "pa_context_get_server_info", l.context_get_server_info);
  find(pulse, "pa_context_get_source_info_by_name", l.context_get_source_info_by_name);
  find(pulse, "pa_operation_unref", l.operation_unref);
  find(pulse, "pa_strerror", l.strerror);
  find(simple, "pa_simple_new", l.simple_new);
  find(simple, "pa_simple_read", l.simple_read);
  find(simple, "pa_simple_free", l.simple_free);
  if (!complete) return std::nullopt;
  return l;
}

}  // namespace

const PulseLibrary* pulse_library() {
  static const std::optional<PulseLibrary> library = load();
  return library ? &*library : nullptr;
}

}  // namespace kinlet::audio
