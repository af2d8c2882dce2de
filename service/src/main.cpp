// quarn-service: flags and environment to a running instance.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "service/src/config.h"
#include "service/src/demo/demo.h"
#include "service/src/http/api.h"
#include "service/src/http/server.h"
#include "service/src/routes/families.h"

using namespace quarn;

namespace {

kinlet::Result<std::unique_ptr<SqlEngine>> open_engine(const Config& config) {
  // With a database setting, the Postgres engine is opened, given the worker count plus one;
  // otherwise SQLite is used under the data directory.
  if (!config.database.empty()) return open_postgres_engine(config.database, config.workers + 1);
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) return kinlet::error("cannot create " + config.data_dir + ": " + ec.message());
  // SQLite's own words for this ("unable to open database file") do not say what is wrong.
  if (access(config.data_dir.c_str(), W_OK | X_OK) != 0) {
    std::string why = std::strerror(errno);
    // Lower-cases the first letter of the system's message to fit the sentence it ends.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return kinlet::error("cannot write to " + config.data_dir + ": " + why);
  }
  return open_sqlite_engine((std::filesystem::path(config.data_dir) / "quarn-service.db").string());
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a socket whose peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every stream holds a descriptor: the default soft limit (1024) would cap streams long before
  // memory does.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // Raises the soft limit to the hard limit; if setrlimit fails, the old limit simply stays.
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  auto parsed = parse_config(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "quarn-service: %s\n", parsed.error().c_str());
    // Exit code 2 means the flags were bad; failures after parsing exit with 1.
    return 2;
  }
  if (parsed->help) {
    std::fputs(help_text(route_table().write_families()).c_str(), stdout);
    return 0;
  }
  if (parsed->version) {
    std::printf("quarn-service %s\n", QUARN_SERVICE_VERSION);
    return 0;
  }
  Config config = parsed->config;

  // A taken port is refused before anything is written to the data directory.
  for (const auto& [host, port] : {std::pair{config.listen_host, config.listen_port},
                                   std::pair{config.metrics_host, config.metrics_port}}) {
    // An address with an empty host is not probed.
    if (host.empty()) continue;
    if (auto free = probe_listen_address(host, port); !free) {
      std::fprintf(stderr, "quarn-service: %s\n", free.error().c_str());
      return 1;
    }
  }
  auto engine = open_engine(config);
  if (!engine) {
    std::fprintf(stderr, "quarn-service: %s\n", engine.error().c_str());
    return 1;
  }
  // The schema is migrated before the bus or the server is built, so a failure stops start-up with
  // nothing listening.
  if (auto s = migrate(**engine); !s) {
    std::fprintf(stderr, "quarn-service: %s\n", s.error().c_str());
    return 1;
  }
  Database db(std::move(*engine));

  std::unique_ptr<EventBus> bus;
  // Without a Redis address, the event bus lives in this process.
  if (config.redis.empty()) {
    bus = make_local_bus();
  } else {
    auto redis = make_redis_bus(config.redis);
    if (!redis) {
      std::fprintf(stderr, "quarn-service: %s\n", redis.error().c_str());
      return 1;
    }
    bus = std::move(*redis);
  }

  Metrics metrics;
  // The port is known only after binding; the API reads it for its public address.
  Api api(config, db, *bus, metrics, make_http_fetch());
  Server server(config, api);
  auto port = server.bind();
  if (!port) {
    std::fprintf(stderr, "quarn-service: %s\n", port.error().c_str());
    return 1;
  }
  // The port the server got replaces the configured one, so with port 0 the real port is printed.
  config.listen_port = *port;
  std::printf("quarn-service listening on http://%s:%u (%s, %s%s%s)\n", config.listen_host.c_str(),
              static_cast<unsigned>(*port), db.dialect() == SqlDialect::sqlite ? "sqlite" : "postgres",
              config.redis.empty() ? "in-process bus" : "redis bus", config.dev_login ? ", dev sign-in" : "",
              config.demo > 0 ? (", demo " + std::to_string(config.demo)).c_str() : "");
  if (config.metrics_separate()) {
    std::printf("quarn-service metrics on http://%s:%u/metrics\n", config.metrics_host.c_str(),
                static_cast<unsigned>(server.metrics_port()));
  }
  // Flushed so a reader of stdout sees the listening lines at once, even when stdout is a pipe.
  std::fflush(stdout);

  std::unique_ptr<DemoBuilders> demo;
  // The demo builders start only after binding and are stopped as soon as run() returns, before
  // the stop message.
  if (config.demo > 0) demo = std::make_unique<DemoBuilders>(api, config.demo);
  server.run();
  demo.reset();
  std::fprintf(stderr, "quarn-service: stopped\n");
  return 0;
}
