// What the route families' handlers are built on: the parts several families share. A family's own
// storage is its store, made from `db` where it is used.
#pragma once

#include <string>

#include "service/src/auth/identity.h"
#include "service/src/bus/events.h"
#include "service/src/config.h"
#include "service/src/http/metrics.h"
#include "service/src/http/rate_limiter.h"
#include "service/src/http/types.h"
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
  // Rooms a broadcaster may open: each opening is announced to everyone, whose apps then read the
  // list again, so one account flipping it on and off must not drive every app. Three at once, then
  // one per 10 s.
  RateLimiter room_openings{0.1, 3};

  // Where users reach this service (invite links, the OAuth return address).
  std::string public_url() const;
  // Tells every instance what changed in the presence list (one of the board's change names); this
  // instance applies it at once, so its next read shows it.
  void presence_changed(const std::string& what);
};

}  // namespace quarn
