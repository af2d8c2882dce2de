// What operators and load balancers read: health and Prometheus metrics.
#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"

namespace quarn {

void register_operation_routes(Router& router, Deps& deps) {
  // Answered on the I/O thread before routing; the row gives it a name and its 405.
  router.add("GET", "/healthz", Access::anyone, Body::none,
             [](const Call&) { return json_response(200, std::string("{\"ok\":true}")); });
  router.add("GET", "/metrics", Access::anyone, Body::none, [&deps](const Call&) {
    HttpResponse out;
    out.content_type = "text/plain; version=0.0.4";
    out.body = deps.metrics.render(deps.events.bus().published());
    return out;
  });
}

}  // namespace quarn
