// The callback server of one sign-in attempt: answers the browser's requests on the attempt's
// listening sockets until the service's answer arrives, the time is up or it is asked to stop.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "auth/login_channel.h"
#include "auth/login_flow.h"
#include "auth/loopback_socket.h"

namespace kinlet::auth {

// Connections held at once, waiting for their request. Browsers open a few at most; when more come,
// the one held longest is closed to make room, so idle local connections cannot keep the browser's
// callback waiting in the listener's queue.
inline constexpr size_t kMaxHeldConnections = 16;

// Sends exactly one result (signed in, the service's error, timed out, or a listener failure) unless
// stopped first.
void serve_callback(const std::stop_token& stop, std::vector<Socket> listeners, AuthResultSender sender,
                    std::string nonce, LoginLimits limits);

}  // namespace kinlet::auth
