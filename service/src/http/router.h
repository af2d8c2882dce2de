// Serves requests from the route table. A request is matched once; from then on every decision is
// the matched row's: the listener (404 elsewhere), the CORS preflight, the I/O thread or the worker
// pool, the request rate (429), sign-in (401, 503 when storage fails), the JSON body (400), the
// family's write allowance (429), 404/405, and the handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "service/src/http/rate_limiter.h"
#include "service/src/http/route_table.h"
#include "service/src/http/types.h"

namespace quarn {

class Router {
 public:
  // Handlers are called with `deps`; the rates come from its configuration.
  Router(RouteTable table, Deps& deps);

  RouteMatch match(const HttpRequest& request) const { return table_.match(request); }
  // On the I/O thread: the answer when no blocking work is needed (a path this listener does not
  // serve, a preflight, a row answered from memory). Nothing hands the request on: to open_stream
  // when its row opens a stream, else to answer on the worker pool.
  std::optional<HttpResponse> answer_fast(const RouteMatch& match, const HttpRequest& request);
  // On the worker pool; may block on storage.
  HttpResponse answer(const RouteMatch& match, const HttpRequest& request);
  // An event stream: a grant, or the refusal to send.
  std::variant<StreamGrant, HttpResponse> open_stream(const RouteMatch& match, const HttpRequest& request);
  // The CORS origin header for the configured app origins, added to every answer sent.
  void decorate(const HttpRequest& request, HttpResponse& response) const;

  const RouteTable& table() const { return table_; }

 private:
  bool serves_on_its_listener(const RouteMatch& match, const HttpRequest& request) const;
  // Whether the request counts against the request rate: the routes that say so, unknown paths, and
  // the operators' routes when the public address answers them.
  bool counted(const RouteMatch& match, const HttpRequest& request) const;
  // The per-token (or per-address) request rate; nothing when the request may go on. `caller`: the
  // handle the request's token was just checked for, when known (spares checking it again).
  std::optional<HttpResponse> limit(const RouteMatch& match, const HttpRequest& request,
                                    const std::string* caller = nullptr);
  // What the handler is given: the caller signed in (blocking) and the body parsed, after the
  // caller's write allowance for the row's family; or the refusal.
  std::variant<Call, HttpResponse> call_for(const Route& row, const HttpRequest& request);
  HttpResponse dispatch(const RouteMatch& match, const HttpRequest& request);

  RouteTable table_;
  Deps& deps_;
  RateLimiter requests_;                 // per token and per address
  bool limiting_;                        // a request rate is configured (--rate-limit)
  std::unique_ptr<RateLimiter> writes_;  // per caller and family; none when write limits are off
  HttpResponse preflight_;
};

}  // namespace quarn
