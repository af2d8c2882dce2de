// The service's front door, independent of the HTTP library: the server hands each request to
// answer_fast on its I/O thread and, when that declines, to answer on a worker thread. Routes come
// from the families' registrations; this class adds what applies to every request (rate limits per
// token and address, CORS, the cached presence fast path).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "service/src/config.h"
#include "service/src/http/rate_limiter.h"
#include "service/src/http/router.h"
#include "service/src/http/types.h"
#include "service/src/routes/deps.h"

namespace quarn {

class Api {
 public:
  Api(const Config& config, Database& db, EventBus& bus, Metrics& metrics, HttpFetch fetch);

  // Requests that need no blocking work (health, preflight, the cached presence list); nothing otherwise.
  std::optional<HttpResponse> answer_fast(const HttpRequest& request);
  // Any request; may block on the database.
  HttpResponse answer(const HttpRequest& request);
  // An event stream: a grant, or the refusal to send.
  std::variant<StreamGrant, HttpResponse> open_stream(const HttpRequest& request);
  bool is_stream(const HttpRequest& request) const { return router_.is_stream(request); }
  // The route a request is counted and logged under (never its query or ids).
  std::string route_of(const HttpRequest& request) const { return router_.name_of(request); }
  // CORS headers for the configured app origins.
  void decorate(const HttpRequest& request, HttpResponse& response) const;
  // Periodic clean-up of old rows.
  void maintain();

  Events& events() { return events_; }
  PresenceBoard& presence() { return presence_; }
  Identity& identity() { return identity_; }
  Database& db() { return db_; }
  Metrics& metrics() { return metrics_; }
  const Config& config() const { return config_; }
  const Router& router() const { return router_; }
  Deps& deps() { return deps_; }

 private:
  std::optional<HttpResponse> limit(const HttpRequest& request);
  std::variant<std::string, HttpResponse> authenticate(const std::string& token);

  const Config& config_;
  Database& db_;
  Metrics& metrics_;
  Events events_;
  PresenceBoard presence_;
  Identity identity_;
  RateLimiter limiter_;
  Deps deps_;
  Router router_;
};

}  // namespace quarn
