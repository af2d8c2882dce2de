// The "rtc" facility: the shell's WebRTC engine for pages whose web view has none. Operations
// (`shell:rtc.<operation>`, each naming its connection by `id` after `create`): create, acquire_media,
// create_offer, create_answer, set_local_description, set_remote_description, add_ice_candidate,
// set_enabled, start_share, stop_share, show_remote_screen, hide_remote_screen, close, list; and
// share_sources (the screen and windows that can be shared). Everything a connection reports arrives
// as the event "rtc" with its `id` and a `type`: "icecandidate", "track", "connectionstatechange",
// "frame", "screen" (the far side's screen is arriving) or "share_ended" (this side's share ended by
// itself, with a `reason`).
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kinlet::shell {

// The camera comes from QUARN_RTC_CAMERA: unset or "auto" the first V4L2 device, "none" no camera,
// "test" a moving test pattern (for development and tests on machines without a camera).
std::unique_ptr<Facility> make_rtc_facility();

}  // namespace kinlet::shell
