// One browser sign-in attempt: a throw-away HTTP listener on a free loopback port that waits for the
// service to send the browser back with a token and handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "auth/login_channel.h"
#include "common/result.h"

namespace kinlet::auth {

using namespace std::chrono_literals;

struct LoginLimits {
  // How long the listener waits for the browser, counted from its start.
  std::chrono::milliseconds overall = 300s;
  // Pause between accept attempts when no connection is waiting.
  std::chrono::milliseconds poll = 100ms;
  // How long an accepted connection may take to send its request. A browser may connect before it
  // sends; connections wait side by side, so one that never sends holds up no other.
  std::chrono::milliseconds read = 2s;
};

// What start_login hands back. Owns the attempt: the callback server thread runs until it delivers a
// result or its time is up; dropping the flow asks it to stop early and waits for it (within one
// poll pause), releasing the port.
struct LoginFlow {
  std::string auth_url;
  uint16_t port = 0;
  // The secret the callback must carry in its query as "state"; fresh for every attempt.
  std::string nonce;
  AuthResultReceiver receiver;
  std::jthread server;
};

// Binds a port the system picks on both loopback addresses, 127.0.0.1 and [::1] (IPv4 only where the
// machine has no IPv6 loopback): browsers try [::1] first for "localhost", and whoever held that
// address on our port would receive the token. A port whose [::1] side is taken is given up for
// another. Builds the sign-in address for `service_origin` with a fresh nonce and starts the
// callback server thread. Errors: "Failed to bind to local port: <cause>",
// "Failed to get local address: <cause>".
Result<LoginFlow> start_login(const std::string& service_origin, const LoginLimits& limits = {});

// Bytes read from one connection: at most this many, in one read.
inline constexpr size_t kMaxRequestBytes = 4096;

// 32 random bytes from the system's secure generator in URL-safe base64 without padding (43
// characters of A-Z a-z 0-9 - _), so it travels in a query unescaped.
std::string make_login_nonce();

}  // namespace kinlet::auth
