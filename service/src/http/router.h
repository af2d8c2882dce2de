// The route table. Each family adds rows of (method, path, who may call, body kind, handler); the
// router alone authenticates the caller (401/503), parses JSON bodies (400), answers 404/405,
// limits each family's writes per caller and names routes for metrics and logs — all from the
// same rows.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/src/http/rate_limiter.h"
#include "service/src/http/types.h"

namespace quarn {

enum class Access {
  anyone,                 // no sign-in needed
  caller,                 // a bearer token in the Authorization header
  caller_token_in_query,  // the same, or `token` in the query (event streams opened by a browser)
};
enum class Body { none, json_object };

// What a handler is given: the request, the caller's handle and the parsed body.
struct Call {
  const HttpRequest& request;
  std::string me;
  nlohmann::json body = nlohmann::json::object();
  // A query value as sent (percent-decoded), or empty text.
  std::string query(const std::string& key) const {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
  }
};

using Handler = std::function<HttpResponse(const Call&)>;
using StreamOpener = std::function<std::variant<StreamGrant, HttpResponse>(const Call&)>;

struct Route {
  std::string method;
  // Exact, or ending in one "/:name" segment that matches any single non-empty segment.
  std::string path;
  Access access = Access::caller;
  Body body = Body::none;
  Handler handler;
  StreamOpener stream;       // instead of `handler` for an event stream
  std::string write_family;  // non-empty: counted against the caller's allowance for this family
};

class Router {
 public:
  // A bearer token's handle, or the refusal (401 for an unknown token, 503 when storage fails).
  using Authenticate = std::function<std::variant<std::string, HttpResponse>(const std::string& token)>;
  // Writes per caller and family: `per_second` (0 turns the limit off) with a `burst`.
  Router(Authenticate authenticate, double writes_per_second, double write_burst);

  void add(std::string method, std::string path, Access access, Body body, Handler handler,
           std::string write_family = {});
  void add_stream(std::string path, Access access, StreamOpener opener);
  HttpResponse dispatch(const HttpRequest& request) const;
  std::variant<StreamGrant, HttpResponse> open_stream(const HttpRequest& request) const;
  bool is_stream(const HttpRequest& request) const;
  // The pattern a request is counted and logged under (never its query or ids); "other" when none.
  std::string name_of(const HttpRequest& request) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Match {
    const Route* route = nullptr;  // the route for this method
    bool path_known = false;       // some route has this path
  };
  Match find(const HttpRequest& request) const;
  std::variant<Call, HttpResponse> prepare(const Route& route, const HttpRequest& request) const;

  Authenticate authenticate_;
  std::vector<Route> routes_;
  std::unique_ptr<RateLimiter> writes_;  // none when write limits are off
};

bool path_matches(const std::string& pattern, const std::string& path);

}  // namespace quarn
