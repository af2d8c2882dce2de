// What the route families are built on, and the call each family registers its routes with. A
// family's own state (its repository, in-memory hubs) lives in its registration; only what several
// families share is here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/src/auth/identity.h"
#include "service/src/bus/events.h"
#include "service/src/config.h"
#include "service/src/http/metrics.h"
#include "service/src/http/router.h"
#include "service/src/routes/presence/presence_board.h"
#include "service/src/store/database.h"

namespace quarn {

struct Deps {
  const Config& config;
  Database& db;
  Events& events;
  PresenceBoard& presence;
  Identity& identity;
  Metrics& metrics;
  HttpFetch fetch;
  std::string state_secret;  // signs the OAuth state
  // Periodic clean-up, run on a worker every few minutes with the current time.
  std::vector<std::function<void(std::int64_t now)>> maintenance;

  // Where users reach this service (invite links, the OAuth return address).
  std::string public_url() const;
  // Tells every instance what changed in the presence list (one of the board's change names); this
  // instance applies it at once, so its next read shows it.
  void presence_changed(const std::string& what);
};

// A family's handler is a free function of the shared dependencies and the call.
using FamilyHandler = HttpResponse (*)(Deps&, const Call&);
inline Handler with_deps(Deps& deps, FamilyHandler handler) {
  return [&deps, handler](const Call& call) { return handler(deps, call); };
}

void register_operation_routes(Router& router, Deps& deps);
void register_auth_routes(Router& router, Deps& deps);
void register_presence_routes(Router& router, Deps& deps);
void register_message_routes(Router& router, Deps& deps);
void register_invite_routes(Router& router, Deps& deps);
void register_update_routes(Router& router, Deps& deps);
void register_pairing_routes(Router& router, Deps& deps);
void register_live_session_routes(Router& router, Deps& deps);
void register_guest_routes(Router& router, Deps& deps);
void register_handoff_routes(Router& router, Deps& deps);
void register_watch_routes(Router& router, Deps& deps);
void register_call_routes(Router& router, Deps& deps);

}  // namespace quarn
