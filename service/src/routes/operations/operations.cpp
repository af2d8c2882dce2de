// What operators and load balancers read: health and Prometheus metrics.
#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"

namespace quarn {
namespace {

HttpResponse health(Deps&, const Call&) {
  return json_response(200, std::string("{\"ok\":true}"));
}

HttpResponse metrics(Deps& deps, const Call&) {
  HttpResponse out;
  out.content_type = "text/plain; version=0.0.4";
  out.body = deps.metrics.render(deps.events.bus().published());
  return out;
}

}  // namespace

void register_operation_routes(RouteTable& table) {
  // Load balancers poll it on either listener: answered at once, never counted against a rate.
  table.add({.method = "GET",
             .path = "/healthz",
             .access = Access::anyone,
             .handler = health,
             .served = Served::io_thread,
             .listener = Listener::both,
             .rate_limited = false});
  table.add({.method = "GET",
             .path = "/metrics",
             .access = Access::anyone,
             .handler = metrics,
             .listener = Listener::operators,
             .rate_limited = false});
}

}  // namespace quarn
