// PulseAudio's client libraries, opened on first use: a process that never records (the command-line
// program, a session without transcription) does not load them and their two dozen dependencies.
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

namespace kinlet::audio {

struct PulseLibrary {
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_iterate) mainloop_iterate;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_get_source_info_by_name) context_get_source_info_by_name;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_strerror) strerror;
  decltype(&::pa_simple_new) simple_new;
  decltype(&::pa_simple_read) simple_read;
  decltype(&::pa_simple_free) simple_free;
};

// The libraries' functions, loaded once and kept for the process's life; none when they are not
// installed (which then reads as no sound server).
const PulseLibrary* pulse_library();

}  // namespace kinlet::audio
