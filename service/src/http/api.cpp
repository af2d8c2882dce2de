#include "service/src/http/api.h"

#include <cstdio>

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/presence/presence_answer.h"

namespace quarn {

Api::Api(const Config& config, Database& db, EventBus& bus, Metrics& metrics, HttpFetch fetch)
    : config_(config),
      db_(db),
      metrics_(metrics),
      events_(db, bus),
      presence_(db, bus),
      identity_(db, bus, config.token_ttl_seconds * 1000, config.refresh_window_seconds * 1000),
      limiter_(config.rate_limit, config.rate_burst),
      deps_{config,
            db,
            events_,
            presence_,
            identity_,
            metrics,
            std::move(fetch),
            config.state_secret.empty() ? random_hex(32) : config.state_secret,
            {}},
      router_([this](const std::string& token) { return authenticate(token); }, config.write_rate,
              config.write_burst) {
  deps_.maintenance.push_back([this](std::int64_t now) {
    if (auto s = events_.store().prune(now - kDay); !s) {
      std::fprintf(stderr, "[service] clean-up of events failed: %s\n", s.error().c_str());
    }
    if (auto s = identity_.accounts().prune(now); !s) {
      std::fprintf(stderr, "[service] clean-up of sign-in states failed: %s\n", s.error().c_str());
    }
  });
  register_operation_routes(router_, deps_);
  register_auth_routes(router_, deps_);
  register_presence_routes(router_, deps_);
  register_message_routes(router_, deps_);
  register_invite_routes(router_, deps_);
  register_update_routes(router_, deps_);
  register_pairing_routes(router_, deps_);
  register_live_session_routes(router_, deps_);
  register_guest_routes(router_, deps_);
  register_handoff_routes(router_, deps_);
  register_watch_routes(router_, deps_);
  register_call_routes(router_, deps_);
}

std::variant<std::string, HttpResponse> Api::authenticate(const std::string& token) {
  auto handle = identity_.authenticate(token);
  if (!handle) return unavailable(handle.error());
  if (!*handle) return error_response(401, "token not accepted");
  return **handle;
}

void Api::decorate(const HttpRequest& request, HttpResponse& response) const {
  if (request.origin.empty()) return;
  for (const auto& origin : config_.app_origins) {
    if (origin == request.origin) {
      response.headers.emplace_back("Access-Control-Allow-Origin", origin);
      response.headers.emplace_back("Vary", "Origin");
      return;
    }
  }
}

std::optional<HttpResponse> Api::limit(const HttpRequest& request) {
  // Signed-in requests count against their user, so people behind one address do not share an
  // allowance; anything else (including a token not recognised yet) against its address.
  const std::string token = presented_token(request, is_stream(request));
  const auto user = token.empty() ? std::nullopt : identity_.authenticate_cached(token);
  const bool ok = user ? limiter_.allow("u:" + *user) : limiter_.allow("a:" + request.remote_address);
  if (ok) return std::nullopt;
  auto r = error_response(429, "too many requests");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

std::optional<HttpResponse> Api::answer_fast(const HttpRequest& request) {
  if (request.method == "OPTIONS") {
    HttpResponse r;
    r.status = 204;
    r.content_type.clear();
    // The allowed origin is added with every answer's headers when it is sent.
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           "Authorization, Content-Type, X-Quarn-Client, Last-Event-ID");
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return r;
  }
  if (request.path == "/healthz" && request.method == "GET")
    return json_response(200, std::string("{\"ok\":true}"));
  if (request.path == "/api/v2/presence" && request.method == "GET") {
    auto body = presence_.cached();
    if (!body) return std::nullopt;
    if (!identity_.authenticate_cached(bearer_of(request))) return std::nullopt;
    if (auto refused = limit(request)) return refused;
    return presence_answer(presence_, std::move(*body), request);
  }
  return std::nullopt;
}

HttpResponse Api::answer(const HttpRequest& request) {
  if (request.method == "OPTIONS" || request.path == "/healthz") {
    if (auto fast = answer_fast(request)) return *fast;
  }
  const bool operations = request.path == "/metrics" || request.path == "/healthz";
  // With a separate metrics address, the public one does not show the counters.
  if (config_.metrics_separate() && request.path == "/metrics" && !request.on_metrics_address) {
    return error_response(404, "not found");
  }
  if (!operations) {
    if (auto refused = limit(request)) return *refused;
  }
  try {
    return router_.dispatch(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[service] %s %s failed: %s\n", request.method.c_str(), route_of(request).c_str(),
                 e.what());
    return error_response(500, "internal error");
  }
}

std::variant<StreamGrant, HttpResponse> Api::open_stream(const HttpRequest& request) {
  if (auto refused = limit(request)) return *refused;
  try {
    return router_.open_stream(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[service] %s %s failed: %s\n", request.method.c_str(), route_of(request).c_str(),
                 e.what());
    return error_response(500, "internal error");
  }
}

void Api::maintain() {
  const auto now = now_ms();
  for (const auto& task : deps_.maintenance) task(now);
}

}  // namespace quarn
