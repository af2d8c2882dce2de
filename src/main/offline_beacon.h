// The offline notice sent when the user quits from the tray: one best-effort POST that tells the
// service the signed-in user has gone, so peers' rosters drop them at once.
#pragma once

#include <chrono>
#include <string>

#include "config/settings.h"

namespace kinlet::app {

// The whole request (connecting, sending, receiving) is limited to this.
inline constexpr std::chrono::milliseconds kOfflineBeaconLimit{2000};

// The body: compact JSON {"action":"offline","username":<handle>}.
std::string offline_beacon_body(const std::string& handle);

// Reads the stored sign-in; without a handle and a token it sends nothing. Otherwise POSTs the body
// to the service origin + "/api/v2/presence" with the bearer token. Blocks until the request has
// finished, failed or run out of time; every outcome is ignored and nothing is logged.
void send_offline_beacon(const config::Settings& settings);

}  // namespace kinlet::app
