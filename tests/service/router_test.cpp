// Walks the whole route table of a real instance (SQLite file, in-process bus) row by row. Every
// decision is a row's — its listener, its thread, the request rate, sign-in (401), the body (400),
// the family's write allowance — and the router's own answers (404, 405, the CORS preflight) and
// the --help text's family list come from the same rows, so no family can get them wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "service/src/http/api.h"
#include "service/src/routes/families.h"
#include "service/src/store/sql.h"
#include "tests/service/sqlite_fixture.h"

namespace quarn {
namespace {

// What the server did with a request: the status, and whether the I/O thread answered it.
struct Outcome {
  int status = 0;
  bool on_io_thread = false;
};

class RouteWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.rate_limit = 0;
    config_.write_rate = 0;
    start();
  }
  void TearDown() override {
    api_.reset();
    db_.reset();
  }
  // (Re)starts the instance with `config_`, on a fresh database.
  void start() {
    api_.reset();
    db_.reset();
    db_ = test::migrated_sqlite(dir_.path() / ("db-" + std::to_string(++starts_) + ".sqlite"));
    ASSERT_TRUE(db_);
    bus_ = make_local_bus();
    api_ = std::make_unique<Api>(config_, *db_, *bus_, metrics_, HttpFetch{});
  }
  Router& router() { return api_->router(); }
  const std::vector<Route>& rows() { return router().table().rows(); }
  std::string token_of(const std::string& handle) {
    auto token = api_->identity().issue(handle, std::nullopt);
    EXPECT_TRUE(token) << token.error();
    return token ? *token : std::string();
  }

  HttpRequest request(const Route& route, const std::string& token, const std::string& body = "") const {
    HttpRequest r;
    r.method = route.method;
    // A concrete path for a pattern's parameter.
    r.path = route.path.find("/:") == std::string::npos
                 ? route.path
                 : route.path.substr(0, route.path.rfind('/')) + "/some-value";
    if (!token.empty()) r.authorization = "Bearer " + token;
    r.body = body;
    r.remote_address = "127.0.0.1";
    return r;
  }
  // As the server serves it: one match, the I/O thread first, then a stream or the worker pool.
  Outcome serve(const HttpRequest& r) {
    const auto match = router().match(r);
    if (auto fast = router().answer_fast(match, r)) return {fast->status, true};
    if (match.opens_stream()) {
      auto opened = router().open_stream(match, r);
      return {std::holds_alternative<HttpResponse>(opened) ? std::get<HttpResponse>(opened).status : 200,
              false};
    }
    return {router().answer(match, r).status, false};
  }
  int status_of(const HttpRequest& r) { return serve(r).status; }

  test::TempDir dir_{"quarn-routes"};
  int starts_ = 0;
  // Every row answers on the public listener unless a test says otherwise.
  Config config_ = [] {
    Config c;
    c.public_metrics = true;
    return c;
  }();
  Metrics metrics_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<EventBus> bus_;
  std::unique_ptr<Api> api_;
};

std::string what(const Route& route) {
  return route.method + " " + route.path;
}

TEST_F(RouteWalk, EveryRowIsUniqueAnsweredAndNamed) {
  ASSERT_GT(rows().size(), 30u);
  std::set<std::pair<std::string, std::string>> seen;
  std::map<std::string, const Route*> first_of_path;
  for (const auto& route : rows()) {
    EXPECT_TRUE(seen.insert({route.method, route.path}).second) << "twice: " << what(route);
    EXPECT_NE(route.handler != nullptr, route.stream != nullptr)
        << what(route) << " needs exactly one of a handler and a stream";
    EXPECT_EQ(route.cached != nullptr, route.served == Served::cache_first)
        << what(route) << ": an answer from memory goes with serving from a cache";
    if (route.served != Served::worker) {
      // The I/O thread never blocks: no body to parse, no write to count, no stream to open, and
      // a caller known only from memory.
      EXPECT_EQ(route.body, Body::none) << what(route);
      EXPECT_TRUE(route.write_family.empty()) << what(route);
      EXPECT_FALSE(route.stream) << what(route);
    }
    if (route.served == Served::io_thread) {
      EXPECT_EQ(route.access, Access::anyone) << what(route);
    }
    // The rows of one path agree on what the path decides.
    auto [first, fresh] = first_of_path.emplace(route.path, &route);
    if (!fresh) {
      EXPECT_EQ(first->second->listener, route.listener) << what(route);
      EXPECT_EQ(first->second->rate_limited, route.rate_limited) << what(route);
    }
    EXPECT_EQ(router().match(request(route, "")).name(), route.path) << "metrics name of " << route.path;
  }
  for (const char* family :
       {"/api/pair", "/api/session/live", "/api/session/guest", "/api/session/handoff", "/api/watch",
        "/api/watch/stream", "/api/call/signal", "/api/call/ice-servers"}) {
    EXPECT_TRUE(first_of_path.contains(family)) << family << " is not registered";
  }
}

// The rows that are served differently from the rest, and how; every other row is a public one,
// answered on the worker pool and counted against the request rate.
TEST_F(RouteWalk, OnlyHealthMetricsAndThePresenceListAreServedDifferently) {
  struct Decisions {
    Served served;
    Listener listener;
    bool rate_limited;
  };
  const std::map<std::string, Decisions> exceptions = {
      {"GET /healthz", {Served::io_thread, Listener::both, false}},
      {"GET /metrics", {Served::worker, Listener::operators, false}},
      {"GET /api/v2/presence", {Served::cache_first, Listener::public_only, true}},
  };
  for (const auto& route : rows()) {
    const auto it = exceptions.find(what(route));
    const Decisions expected =
        it == exceptions.end() ? Decisions{Served::worker, Listener::public_only, true} : it->second;
    EXPECT_EQ(route.served, expected.served) << what(route);
    EXPECT_EQ(route.listener, expected.listener) << what(route);
    EXPECT_EQ(route.rate_limited, expected.rate_limited) << what(route);
  }
}

TEST_F(RouteWalk, TheRouterRefusesForEveryFamily) {
  const auto token = token_of("walker");
  for (const auto& route : rows()) {
    if (route.access != Access::anyone) {
      EXPECT_EQ(status_of(request(route, "")), 401) << what(route) << " without a token";
      EXPECT_EQ(status_of(request(route, std::string(64, 'f'))), 401)
          << what(route) << " with an unknown token";
    }
    if (route.body == Body::json_object) {
      EXPECT_EQ(status_of(request(route, token, "[1,2]")), 400) << what(route) << " with a list for a body";
      EXPECT_EQ(status_of(request(route, token, "{not json")), 400) << what(route) << " with broken JSON";
    }
    auto other = request(route, token);
    other.method = "PATCH";
    EXPECT_EQ(status_of(other), 405) << what(route) << " with another method";
  }
  HttpRequest unknown;
  unknown.method = "GET";
  unknown.path = "/api/nothing";
  EXPECT_EQ(status_of(unknown), 404);
  EXPECT_EQ(router().match(unknown).name(), "other");
}

// A path not served on a listener is 404 there, before anything else; the public listener answers
// preflights for any path, the operators' only for its own.
TEST_F(RouteWalk, EveryRowIsServedOnItsListenersOnly) {
  struct Case {
    bool separate, on_operators, public_metrics;
  };
  for (const Case c : {Case{false, false, false}, Case{false, false, true}, Case{true, false, false},
                       Case{true, false, true}, Case{true, true, false}}) {
    config_.metrics_host = c.separate ? "127.0.0.1" : "";
    config_.public_metrics = c.public_metrics;
    start();
    const auto token = token_of("walker");
    const std::string where = std::string(c.on_operators ? "operators'" : "public") + " listener" +
                              (c.separate ? "" : " without an operators' one") +
                              (c.public_metrics ? ", metrics asked for there" : "");
    for (const auto& route : rows()) {
      const bool served = route.listener == Listener::both ||
                          (route.listener == Listener::public_only && !c.on_operators) ||
                          (route.listener == Listener::operators && (c.on_operators || c.public_metrics));
      for (const char* method : {route.method.c_str(), "PATCH"}) {
        auto r = request(route, token);
        r.method = method;
        r.on_metrics_address = c.on_operators;
        const auto match = router().match(r);
        auto fast = router().answer_fast(match, r);
        EXPECT_EQ(fast && fast->status == 404, !served) << method << " " << route.path << " on the " << where;
      }
      auto preflight = request(route, "");
      preflight.method = "OPTIONS";
      preflight.on_metrics_address = c.on_operators;
      EXPECT_EQ(status_of(preflight), served || !c.on_operators ? 204 : 404)
          << "preflight of " << route.path << " on the " << where;
    }
    HttpRequest unknown;
    unknown.method = "GET";
    unknown.path = "/api/nothing";
    unknown.on_metrics_address = c.on_operators;
    EXPECT_EQ(status_of(unknown), 404) << where;
  }
}

TEST_F(RouteWalk, EveryRowIsAnsweredOnItsThread) {
  for (const auto& route : rows()) {
    const auto token = token_of("walker");  // a fresh one: an earlier row may have signed out
    // A first read on the worker pool checks the token and fills the caches.
    if (route.method == "GET") (void)serve(request(route, token));
    const auto second = serve(request(route, token));
    EXPECT_EQ(second.on_io_thread, route.served != Served::worker) << what(route);
    if (route.served == Served::cache_first) {
      // A token not checked a moment ago waits for the worker pool, which checks it in storage.
      const auto stranger = serve(request(route, std::string(64, 'f')));
      EXPECT_FALSE(stranger.on_io_thread) << what(route);
      EXPECT_EQ(stranger.status, 401) << what(route);
    }
  }
}

TEST_F(RouteWalk, EveryRowCountsAgainstTheRequestRateOrNot) {
  config_.rate_limit = 0.001;
  config_.rate_burst = 1;
  start();
  int address = 0;
  for (const auto& route : rows()) {
    // Each row from an address of its own, without a token: the allowance is one request.
    auto r = request(route, "");
    r.remote_address = "10.0.0." + std::to_string(++address);
    EXPECT_NE(status_of(r), 429) << what(route) << ", first request";
    // The operators' routes count when the public address answers them, not on their own address.
    const bool counted = route.rate_limited || route.listener == Listener::operators;
    EXPECT_EQ(status_of(r) == 429, counted) << what(route) << ", second request";
    if (route.listener != Listener::operators) continue;
    r.on_metrics_address = true;
    r.remote_address = "10.0.1." + std::to_string(address);
    for (int i = 0; i < 3; ++i) EXPECT_NE(status_of(r), 429) << what(route) << " on the operators' address";
  }
}

TEST_F(RouteWalk, EveryWriteCountsAgainstItsFamilysAllowance) {
  config_.write_rate = 0.001;
  config_.write_burst = 1;
  start();
  std::map<std::string, std::vector<const Route*>> families;
  for (const auto& route : rows()) {
    if (route.write_family.empty()) {
      // Rows outside the families are never refused for writing too much.
      const auto token = token_of("reader");
      const auto body = route.body == Body::json_object ? "{}" : "";
      for (int i = 0; i < 3; ++i) EXPECT_NE(status_of(request(route, token, body)), 429) << what(route);
    } else {
      families[route.write_family].push_back(&route);
    }
  }
  ASSERT_FALSE(families.empty());
  int callers = 0;
  for (const auto& [family, members] : families) {
    // One caller's allowance is shared by every row of the family, and no other caller's.
    const auto token = token_of("writer-" + std::to_string(++callers));
    const auto first = members.front();
    const auto body = [](const Route* route) { return route->body == Body::json_object ? "{}" : ""; };
    EXPECT_NE(status_of(request(*first, token, body(first))), 429) << family;
    for (const auto* route : members) {
      EXPECT_EQ(status_of(request(*route, token, body(route))), 429) << what(*route) << " in " << family;
    }
    EXPECT_NE(status_of(request(*first, token_of("bystander-" + std::to_string(callers)), body(first))), 429)
        << family;
  }
}

TEST_F(RouteWalk, ThePreflightAllowsTheTablesMethods) {
  HttpRequest preflight;
  preflight.method = "OPTIONS";
  preflight.path = "/api/anything";
  auto answer = router().answer_fast(router().match(preflight), preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  std::string allowed;
  for (const auto& [name, value] : answer->headers) {
    if (name == "Access-Control-Allow-Methods") allowed = value;
  }
  EXPECT_EQ(allowed, "GET, POST, DELETE, PUT, OPTIONS");
  EXPECT_EQ(allowed, router().table().cors_methods());
  for (const auto& route : rows()) {
    EXPECT_NE(allowed.find(route.method), std::string::npos) << what(route);
  }
}

TEST_F(RouteWalk, TheHelpNamesTheTablesWriteFamilies) {
  const auto families = route_table().write_families();
  EXPECT_EQ(families, router().table().write_families());
  const std::string help = help_text(families);
  EXPECT_NE(
      help.find("to each route family (pairing, sessions, guest messages, handoffs, rooms, calls, blocks, "
                "account)"),
      std::string::npos)
      << help;
  for (const auto& route : rows()) {
    if (!route.write_family.empty()) {
      EXPECT_NE(help.find(route.write_family), std::string::npos) << what(route);
    }
  }
}

}  // namespace
}  // namespace quarn
