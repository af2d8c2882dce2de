// The user's capture devices as the sound server and V4L2 report them.
#pragma once

#include <gst/gst.h>

#include "common/result.h"

namespace kinlet::shell::rtc {

// A source element for the microphone: the sound server's default input when it is a real one, else
// its first real input. Monitors of outputs are not microphones; without any input this fails.
Result<GstElement*> find_microphone();

// A source element for the first camera, or null when there is none.
GstElement* find_camera();

}  // namespace kinlet::shell::rtc
