/*
 * Resolves the PulseAudio entry points from libpulse and libpulse-simple, opened with dlopen, into
 * one PulseLibrary table. pulse_library runs the load once and caches the outcome; a missing
 * library or symbol leaves it null.
 */
#include "shell/audio/pulse_library.h"

#include <dlfcn.h>

#include <optional>

#include "common/library_symbols.h"

namespace kinlet::audio {
namespace {

std::optional<PulseLibrary> load() {
  // Kept open for the process's life: streams and their callbacks may outlive any one caller.
  void* pulse = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  // libpulse-simple is only tried once libpulse itself loaded.
  void* simple = pulse ? ::dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!pulse || !simple) return std::nullopt;
  kinlet::LibrarySymbols in_pulse(pulse);
  kinlet::LibrarySymbols in_simple(simple);
  PulseLibrary l{};
  in_pulse.find("pa_mainloop_new", l.mainloop_new);
  in_pulse.find("pa_mainloop_free", l.mainloop_free);
  in_pulse.find("pa_mainloop_get_api", l.mainloop_get_api);
  in_pulse.find("pa_mainloop_iterate", l.mainloop_iterate);
  in_pulse.find("pa_context_new", l.context_new);
  in_pulse.find("pa_context_connect", l.context_connect);
  in_pulse.find("pa_context_disconnect", l.context_disconnect);
  in_pulse.find("pa_context_unref", l.context_unref);
  in_pulse.find("pa_context_get_state", l.context_get_state);
  in_pulse.find("pa_context_get_server_info", l.context_get_server_info);
  in_pulse.find("pa_context_get_source_info_by_name", l.context_get_source_info_by_name);
  in_pulse.find("pa_operation_unref", l.operation_unref);
  in_pulse.find("pa_strerror", l.strerror);
  in_simple.find("pa_simple_new", l.simple_new);
  in_simple.find("pa_simple_read", l.simple_read);
  in_simple.find("pa_simple_free", l.simple_free);
  // Every lookup runs before this check, and a table is returned only when both sets report
  // complete.
  if (!in_pulse.complete() || !in_simple.complete()) return std::nullopt;
  return l;
}

}  // namespace

const PulseLibrary* pulse_library() {
  // The local static is initialised once even under concurrent first calls. A failed load is
  // cached as well, so a library installed later is only seen after a restart.
  static const std::optional<PulseLibrary> library = load();
  return library ? &*library : nullptr;
}

}  // namespace kinlet::audio
