// The service's routes, independent of the HTTP library: the server hands each request to
// answer_fast on its I/O thread and, when that declines, to answer on a worker thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "service/src/config.h"
#include "service/src/events.h"
#include "service/src/http_types.h"
#include "service/src/identity.h"
#include "service/src/metrics.h"
#include "service/src/presence.h"
#include "service/src/rate_limiter.h"
#include "service/src/store.h"

namespace quarn {

class Api {
 public:
  Api(const Config& config, Store& store, EventBus& bus, Metrics& metrics, HttpFetch fetch);

  // Requests that need no blocking work (health, preflight, the cached presence list); nothing otherwise.
  std::optional<HttpResponse> answer_fast(const HttpRequest& request);
  // Any request; may block on the database.
  HttpResponse answer(const HttpRequest& request);
  // The event stream: a grant, or the refusal to send.
  std::variant<StreamGrant, HttpResponse> open_stream(const HttpRequest& request);
  // Events a stream missed, oldest first (bounded).
  kinlet::Result<std::vector<EventRow>> missed_events(const std::string& handle, std::int64_t after);

  // The route a request is counted and logged under (never its query or ids).
  static std::string route_of(const HttpRequest& request);
  static bool is_stream(const HttpRequest& request) {
    return request.method == "GET" && request.path == "/api/v2/messages/stream";
  }
  // CORS headers for the configured app origins.
  void decorate(const HttpRequest& request, HttpResponse& response) const;
  // Periodic clean-up of old rows.
  void maintain();

  Events& events() { return events_; }
  PresenceBoard& presence() { return presence_; }
  Identity& identity() { return identity_; }
  Store& store() { return store_; }
  Metrics& metrics() { return metrics_; }
  const Config& config() const { return config_; }
  // Where users reach this service (invite links, the OAuth return address).
  std::string public_url() const;

 private:
  struct Caller;
  HttpResponse route(const HttpRequest& request);
  std::optional<HttpResponse> limit(const HttpRequest& request);
  // The token's handle, or the 401/503 answer.
  std::variant<std::string, HttpResponse> caller(const HttpRequest& request, bool token_in_query = false);
  // The token's handle and the request's JSON object body, or the refusal (401/503/400).
  struct CallerBody {
    std::string me;
    nlohmann::json body;
  };
  std::variant<CallerBody, HttpResponse> caller_and_body(const HttpRequest& request);

  HttpResponse auth_github(const HttpRequest& request);
  HttpResponse auth_github_callback(const HttpRequest& request);
  HttpResponse auth_dev(const HttpRequest& request);
  HttpResponse kinlet_token(const HttpRequest& request);
  HttpResponse logout(const HttpRequest& request);

  HttpResponse presence_list(const HttpRequest& request);
  HttpResponse presence_publish(const HttpRequest& request);
  HttpResponse presence_v2_post(const HttpRequest& request);
  HttpResponse sessions_publish(const HttpRequest& request);
  HttpResponse sessions_delete(const HttpRequest& request);
  HttpResponse suggestions(const HttpRequest& request);
  HttpResponse invites_mine(const HttpRequest& request);
  HttpResponse invites_create(const HttpRequest& request);
  HttpResponse invite_page(const HttpRequest& request);
  HttpResponse update_check(const HttpRequest& request);

  HttpResponse messages_get(const HttpRequest& request);
  HttpResponse messages_send(const HttpRequest& request);
  HttpResponse messages_read(const HttpRequest& request);
  HttpResponse typing(const HttpRequest& request);

  const Config& config_;
  Store& store_;
  Metrics& metrics_;
  HttpFetch fetch_;
  Events events_;
  PresenceBoard presence_;
  Identity identity_;
  RateLimiter limiter_;
  std::string state_secret_;
};

// Shared by the route files.
bool valid_handle(const std::string& handle);
bool valid_loopback_callback(const std::string& url);
HttpResponse json_response(int status, const std::string& body);
HttpResponse error_response(int status, const std::string& message);
HttpResponse unavailable(const std::string& cause);
std::string bearer_of(const HttpRequest& request);

}  // namespace quarn
