// Walks the whole route table of a real instance (SQLite file, in-process bus): every row is
// reachable, unique, named for metrics, and the router's own refusals (401, 400, 405, 404) hold
// for every family, so no family can forget them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "service/src/http/api.h"
#include "service/src/store/sql.h"

namespace quarn {
namespace {

class RouteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-routes-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    auto engine = open_sqlite_engine((dir_ / "db.sqlite").string());
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(migrate(**engine));
    db_ = std::make_unique<Database>(std::move(*engine));
    bus_ = make_local_bus();
    config_.rate_limit = 0;
    config_.write_rate = 0;
    api_ = std::make_unique<Api>(config_, *db_, *bus_, metrics_, HttpFetch{});
  }
  void TearDown() override {
    api_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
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
  int status_of(const HttpRequest& r) {
    if (api_->is_stream(r)) {
      auto opened = api_->open_stream(r);
      return std::holds_alternative<HttpResponse>(opened) ? std::get<HttpResponse>(opened).status : 200;
    }
    return api_->answer(r).status;
  }

  std::filesystem::path dir_;
  Config config_;
  Metrics metrics_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<EventBus> bus_;
  std::unique_ptr<Api> api_;
};

TEST_F(RouteTable, EveryRowIsUniqueAnsweredAndNamed) {
  const auto& routes = api_->router().routes();
  ASSERT_GT(routes.size(), 30u);
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& route : routes) {
    EXPECT_TRUE(seen.insert({route.method, route.path}).second)
        << "twice: " << route.method << " " << route.path;
    EXPECT_NE(static_cast<bool>(route.handler), static_cast<bool>(route.stream))
        << route.method << " " << route.path << " needs exactly one of a handler and a stream";
    EXPECT_EQ(api_->route_of(request(route, "")), route.path) << "metrics name of " << route.path;
  }
  for (const char* family :
       {"/api/pair", "/api/session/live", "/api/session/guest", "/api/session/handoff", "/api/watch",
        "/api/watch/stream", "/api/call/signal", "/api/call/ice-servers"}) {
    bool found = false;
    for (const auto& route : routes) found = found || route.path == family;
    EXPECT_TRUE(found) << family << " is not registered";
  }
}

TEST_F(RouteTable, TheRouterRefusesForEveryFamily) {
  auto token = api_->identity().issue("walker", std::nullopt);
  ASSERT_TRUE(token) << token.error();
  for (const auto& route : api_->router().routes()) {
    const std::string what = route.method + " " + route.path;
    if (route.access != Access::anyone) {
      EXPECT_EQ(status_of(request(route, "")), 401) << what << " without a token";
      EXPECT_EQ(status_of(request(route, std::string(64, 'f'))), 401) << what << " with an unknown token";
    }
    if (route.body == Body::json_object) {
      EXPECT_EQ(status_of(request(route, *token, "[1,2]")), 400) << what << " with a list for a body";
      EXPECT_EQ(status_of(request(route, *token, "{not json")), 400) << what << " with broken JSON";
    }
    auto other = request(route, *token);
    other.method = "PATCH";
    EXPECT_EQ(api_->answer(other).status, 405) << what << " with another method";
  }
  HttpRequest unknown;
  unknown.method = "GET";
  unknown.path = "/api/nothing";
  EXPECT_EQ(api_->answer(unknown).status, 404);
  EXPECT_EQ(api_->route_of(unknown), "other");
}

}  // namespace
}  // namespace quarn
