#include "service/src/http/router.h"

#include <cstdio>

#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"

namespace quarn {

Router::Router(RouteTable table, Deps& deps)
    : table_(std::move(table)),
      deps_(deps),
      requests_(deps.config.rate_limit, deps.config.rate_burst),
      limiting_(deps.config.rate_limit > 0) {
  if (deps.config.write_rate > 0) {
    writes_ = std::make_unique<RateLimiter>(deps.config.write_rate, deps.config.write_burst);
  }
  preflight_.status = 204;
  preflight_.content_type.clear();
  // The allowed origin is added with every answer's headers when it is sent.
  preflight_.headers = {
      {"Access-Control-Allow-Methods", table_.cors_methods()},
      {"Access-Control-Allow-Headers", "Authorization, Content-Type, X-Quarn-Client, Last-Event-ID"},
      {"Access-Control-Max-Age", "600"}};
}

bool Router::serves_on_its_listener(const RouteMatch& match, const HttpRequest& request) const {
  const bool operators = request.on_metrics_address;
  if (!match.path_row) return !operators;  // an unknown path is the public listener's 404
  switch (match.path_row->listener) {
    case Listener::public_only:
      return !operators;
    case Listener::operators:
      // The public address answers them only when asked to.
      return operators || deps_.config.public_metrics;
    case Listener::both:
      return true;
  }
  return false;
}

bool Router::counted(const RouteMatch& match, const HttpRequest& request) const {
  if (!match.path_row || match.path_row->rate_limited) return true;
  return match.path_row->listener == Listener::operators && !request.on_metrics_address;
}

std::optional<HttpResponse> Router::answer_fast(const RouteMatch& match, const HttpRequest& request) {
  const bool preflight = request.method == "OPTIONS";
  // A browser asks before it sends: the public listener answers a preflight for any path.
  if (!serves_on_its_listener(match, request) && !(preflight && !request.on_metrics_address)) {
    return error_response(404, "not found");
  }
  if (preflight) return preflight_;
  const Route* row = match.row;
  if (!row || row->served == Served::worker) return std::nullopt;
  // Rows answered from memory take no body, and know a caller only by a token checked a moment ago;
  // anyone else waits for the worker pool.
  Call call{request, {}};
  if (row->access != Access::anyone) {
    auto who = deps_.identity.authenticate_cached(
        presented_token(request, row->access == Access::caller_token_in_query));
    if (!who) return std::nullopt;
    call.me = std::move(*who);
  }
  auto answer =
      row->served == Served::io_thread ? std::optional(row->handler(deps_, call)) : row->cached(deps_, call);
  if (!answer) return std::nullopt;
  if (counted(match, request)) {
    // The rate is counted against the token just checked when it is the one the rate looks at.
    const bool same_token = (row->access == Access::caller_token_in_query) == match.opens_stream();
    if (auto refused = limit(match, request, same_token && !call.me.empty() ? &call.me : nullptr)) {
      return refused;
    }
  }
  answer->caller_accepted = !call.me.empty();
  return answer;
}

namespace {

// A handler that throws has a bug: it is logged and answered 500, and the service goes on.
template <typename Answer, typename Run>
Answer guarded(const RouteMatch& match, const HttpRequest& request, Run run) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[service] %s %s failed: %s\n", request.method.c_str(), match.name().c_str(),
                 e.what());
    return error_response(500, "internal error");
  }
}

}  // namespace

HttpResponse Router::answer(const RouteMatch& match, const HttpRequest& request) {
  if (counted(match, request)) {
    if (auto refused = limit(match, request)) return *refused;
  }
  return guarded<HttpResponse>(match, request, [&] { return dispatch(match, request); });
}

std::variant<StreamGrant, HttpResponse> Router::open_stream(const RouteMatch& match,
                                                            const HttpRequest& request) {
  if (auto refused = limit(match, request)) return *refused;
  using Opened = std::variant<StreamGrant, HttpResponse>;
  return guarded<Opened>(match, request, [&]() -> Opened {
    if (!match.opens_stream()) return error_response(404, "not found");
    auto call = call_for(*match.row, request);
    if (auto* refusal = std::get_if<HttpResponse>(&call)) return std::move(*refusal);
    return match.row->stream(deps_, std::get<Call>(call));
  });
}

void Router::decorate(const HttpRequest& request, HttpResponse& response) const {
  if (request.origin.empty()) return;
  for (const auto& origin : deps_.config.app_origins) {
    if (origin == request.origin) {
      response.headers.emplace_back("Access-Control-Allow-Origin", origin);
      response.headers.emplace_back("Vary", "Origin");
      return;
    }
  }
}

std::optional<HttpResponse> Router::limit(const RouteMatch& match, const HttpRequest& request,
                                          const std::string* caller) {
  // With no rate configured every request may go on: nothing to look up or count.
  if (!limiting_) return std::nullopt;
  // Signed-in requests count against their user, so people behind one address do not share an
  // allowance; anything else (including a token not recognised yet) against its address.
  std::optional<std::string> user;
  if (caller) {
    user = *caller;
  } else if (const std::string token = presented_token(request, match.opens_stream()); !token.empty()) {
    user = deps_.identity.authenticate_cached(token);
  }
  const bool ok = user ? requests_.allow("u:" + *user) : requests_.allow("a:" + request.remote_address);
  if (ok) return std::nullopt;
  return too_many_requests();
}

std::variant<Call, HttpResponse> Router::call_for(const Route& row, const HttpRequest& request) {
  Call call{request, {}};
  if (row.access != Access::anyone) {
    const std::string token = presented_token(request, row.access == Access::caller_token_in_query);
    if (token.empty()) return error_response(401, "sign-in required");
    auto handle = deps_.identity.authenticate(token);
    if (!handle) return unavailable(handle.error());
    if (!*handle) return error_response(401, "token not accepted");
    call.me = std::move(**handle);
  }
  if (row.body == Body::json_object) {
    auto parsed = parse_body(request);
    if (auto* refusal = std::get_if<HttpResponse>(&parsed)) return std::move(*refusal);
    call.body = std::get<nlohmann::json>(std::move(parsed));
  }
  if (!row.write_family.empty() && writes_ && !call.me.empty() &&
      !writes_->allow(row.write_family + ":" + call.me)) {
    return too_many_requests();
  }
  return call;
}

HttpResponse Router::dispatch(const RouteMatch& match, const HttpRequest& request) {
  if (!match.row || !match.row->handler) {
    if (match.path_row) return error_response(405, "method not allowed");
    return error_response(404, "not found");
  }
  auto call = call_for(*match.row, request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return std::move(*refusal);
  HttpResponse answer = match.row->handler(deps_, std::get<Call>(call));
  answer.caller_accepted = !std::get<Call>(call).me.empty();
  return answer;
}

}  // namespace quarn
