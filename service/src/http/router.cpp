#include "service/src/http/router.h"

#include "service/src/http/responses.h"

namespace quarn {

bool path_matches(const std::string& pattern, const std::string& path) {
  const auto colon = pattern.rfind("/:");
  if (colon == std::string::npos) return pattern == path;
  const std::string prefix = pattern.substr(0, colon + 1);
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.find('/', prefix.size()) == std::string::npos;
}

Router::Router(Authenticate authenticate, double writes_per_second, double write_burst)
    : authenticate_(std::move(authenticate)) {
  if (writes_per_second > 0) writes_ = std::make_unique<RateLimiter>(writes_per_second, write_burst);
}

void Router::add(std::string method, std::string path, Access access, Body body, Handler handler,
                 std::string write_family) {
  Route route;
  route.method = std::move(method);
  route.path = std::move(path);
  route.access = access;
  route.body = body;
  route.handler = std::move(handler);
  route.write_family = std::move(write_family);
  routes_.push_back(std::move(route));
}

void Router::add_stream(std::string path, Access access, StreamOpener opener) {
  Route route;
  route.method = "GET";
  route.path = std::move(path);
  route.access = access;
  route.stream = std::move(opener);
  routes_.push_back(std::move(route));
}

Router::Match Router::find(const HttpRequest& request) const {
  Match match;
  for (const auto& route : routes_) {
    if (!path_matches(route.path, request.path)) continue;
    match.path_known = true;
    if (route.method == request.method) {
      match.route = &route;
      return match;
    }
  }
  return match;
}

std::variant<Call, HttpResponse> Router::prepare(const Route& route, const HttpRequest& request) const {
  Call call{request, {}};
  if (route.access != Access::anyone) {
    const std::string token = presented_token(request, route.access == Access::caller_token_in_query);
    if (token.empty()) return error_response(401, "sign-in required");
    auto who = authenticate_(token);
    if (auto* refusal = std::get_if<HttpResponse>(&who)) return std::move(*refusal);
    call.me = std::get<std::string>(std::move(who));
  }
  if (route.body == Body::json_object) {
    auto parsed = parse_body(request);
    if (auto* refusal = std::get_if<HttpResponse>(&parsed)) return std::move(*refusal);
    call.body = std::get<nlohmann::json>(std::move(parsed));
  }
  if (!route.write_family.empty() && writes_ && !call.me.empty() &&
      !writes_->allow(route.write_family + ":" + call.me)) {
    auto r = error_response(429, "too many requests");
    r.headers.emplace_back("Retry-After", "1");
    return r;
  }
  return call;
}

HttpResponse Router::dispatch(const HttpRequest& request) const {
  const auto match = find(request);
  if (!match.route || !match.route->handler) {
    if (match.path_known) return error_response(405, "method not allowed");
    return error_response(404, "not found");
  }
  auto call = prepare(*match.route, request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return std::move(*refusal);
  return match.route->handler(std::get<Call>(call));
}

std::variant<StreamGrant, HttpResponse> Router::open_stream(const HttpRequest& request) const {
  const auto match = find(request);
  if (!match.route || !match.route->stream) return error_response(404, "not found");
  auto call = prepare(*match.route, request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return std::move(*refusal);
  return match.route->stream(std::get<Call>(call));
}

bool Router::is_stream(const HttpRequest& request) const {
  const auto match = find(request);
  return match.route && match.route->stream;
}

std::string Router::name_of(const HttpRequest& request) const {
  for (const auto& route : routes_) {
    if (path_matches(route.path, request.path)) return route.path;
  }
  return "other";
}

}  // namespace quarn
