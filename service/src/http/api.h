// One instance's parts, independent of the HTTP library: the events, the presence list, identity,
// what the route families share, and the router serving their table. The server hands each request
// to the router; the demo builders act through the shared parts.
#pragma once

#include <atomic>

#include "service/src/config.h"
#include "service/src/http/router.h"
#include "service/src/routes/deps.h"

namespace quarn {

class Api {
 public:
  Api(const Config& config, Database& db, EventBus& bus, Metrics& metrics, HttpFetch fetch);

  // Periodic clean-up of old rows: the instance's own, then each family's.
  void maintain();
  // The families' frequent sweeps (every few seconds).
  void sweep();

  Router& router() { return router_; }
  Events& events() { return events_; }
  PresenceBoard& presence() { return presence_; }
  Identity& identity() { return identity_; }
  Database& db() { return db_; }
  Metrics& metrics() { return metrics_; }
  const Config& config() const { return config_; }
  Deps& deps() { return deps_; }

 private:
  const Config& config_;
  Database& db_;
  Metrics& metrics_;
  Events events_;
  PresenceBoard presence_;
  Identity identity_;
  Deps deps_;
  Router router_;
  std::atomic<bool> sweeping_{false};  // a sweep waiting on a slow database is not joined by more
};

}  // namespace quarn
