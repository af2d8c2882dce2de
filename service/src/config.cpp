/*
 * Builds the service's Config from environment variables and command-line flags, and renders the
 * help text from the same option table. Each Option pairs a flag, its environment variable, a
 * value name, null for a switch, and an apply function that checks the text and writes one Config
 * field; number, switch_on and text build apply functions for common field shapes through member
 * pointers. parse_config answers --help and --version before reading anything else, then applies
 * every set variable in table order, then every flag in command-line order, so a flag overrides
 * its variable. It ends by adding the default app origin when none was given and by checking rules
 * that join options.
 */
#include "service/src/config.h"

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string_view>

namespace quarn {
namespace {

// Where an option's help names the route families that have a write allowance (from the route table).
constexpr std::string_view kWriteFamilies = "{write families}";

// apply receives the flag's value, the variable's text, or an empty string for a switch given as a
// bare flag; a failing status stops the whole parse.
struct Option {
  const char* flag;  // without the leading "--"
  const char* env;
  const char* value;  // nullptr for a switch
  const char* help;
  std::function<kinlet::Status(Config&, const std::string&)> apply;
};

// The text must be digits in base 10 up to its end and lie within lo to hi, both included: "12x"
// and "" are refused. strtol clamps a number too large for a long to the largest long, which the
// range check then refuses.
kinlet::Result<long> to_number(const std::string& text, long lo, long hi, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) {
    return kinlet::error(std::string("bad value for ") + what + ": " + text);
  }
  return v;
}

kinlet::Status parse_address(const std::string& flag, const std::string& v, std::string& host,
                             std::uint16_t& port) {
  // The port follows the last colon, so "[::1]:8787" splits into "[::1]" and 8787, and the
  // brackets are removed below to leave "::1".
  const auto colon = v.rfind(':');
  if (colon == std::string::npos) return kinlet::error(flag + " wants HOST:PORT, got " + v);
  // Port 0 is allowed; for --listen it lets the system pick the port.
  auto number = to_number(v.substr(colon + 1), 0, 65535, (flag + " port").c_str());
  if (!number) return kinlet::error(number.error());
  host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host.empty()) return kinlet::error(flag + " wants HOST:PORT, got " + v);
  // The range was checked as 0 to 65535 above, so the number fits the 16-bit field.
  port = static_cast<std::uint16_t>(*number);
  return {};
}

kinlet::Status parse_listen(Config& c, const std::string& v) {
  return parse_address("--listen", v, c.listen_host, c.listen_port);
}

// The value is checked as a long against lo and hi, then converted to the field's type T, which is
// whatever type the member pointer names.
template <typename T>
std::function<kinlet::Status(Config&, const std::string&)> number(T Config::*field, long lo, long hi,
                                                                  const char* what) {
  return [=](Config& c, const std::string& v) -> kinlet::Status {
    auto n = to_number(v, lo, hi, what);
    if (!n) return kinlet::error(n.error());
    c.*field = static_cast<T>(*n);
    return {};
  };
}

// A switch: given alone, or with 1, true or yes (from the environment), it is on.
std::function<kinlet::Status(Config&, const std::string&)> switch_on(bool Config::*field) {
  return [=](Config& c, const std::string& v) -> kinlet::Status {
    // Any other text turns the switch off: "0", "false", "no", and also "on" or "TRUE".
    c.*field = v.empty() || v == "1" || v == "true" || v == "yes";
    return {};
  };
}

std::function<kinlet::Status(Config&, const std::string&)> text(std::string Config::*field) {
  return [=](Config& c, const std::string& v) -> kinlet::Status {
    c.*field = v;
    return {};
  };
}

// The table is built once, on the first call; its order is the help's order and the order in which
// environment variables are applied.
const std::vector<Option>& options() {
  static const std::vector<Option> kOptions = {
      {"listen", "QUARN_LISTEN", "HOST:PORT",
       "address to serve on (default 127.0.0.1:8787; port 0 picks one)", parse_listen},
      {"metrics-listen", "QUARN_METRICS_LISTEN", "HOST:PORT",
       "serve /metrics (and /healthz) on this address, e.g. 127.0.0.1:9787, for the operators' network",
       [](Config& c, const std::string& v) {
         return parse_address("--metrics-listen", v, c.metrics_host, c.metrics_port);
       }},
      {"public-metrics", "QUARN_PUBLIC_METRICS", nullptr,
       "answer /metrics on the public address too (rate-limited like other requests without a token); "
       "without it, and without --metrics-listen, /metrics is not served",
       switch_on(&Config::public_metrics)},
      {"data-dir", "QUARN_DATA_DIR", "DIR", "directory of the SQLite database (default: current directory)",
       text(&Config::data_dir)},
      {"database", "QUARN_DATABASE_URL", "URL",
       "postgres://user@host:port/db to use PostgreSQL instead of SQLite", text(&Config::database)},
      {"redis", "QUARN_REDIS_URL", "URL", "redis://host:port to share stream events between instances",
       text(&Config::redis)},
      {"dev-login", "QUARN_DEV_LOGIN", nullptr,
       "sign in by typing a handle (development; loopback binds only)", switch_on(&Config::dev_login)},
      {"demo", "QUARN_DEMO", "N", "simulate N builders (development only)",
       number(&Config::demo, 0, 10000, "--demo")},
      {"releases", "QUARN_RELEASES_DIR", "DIR", "directory of release descriptions for /api/kinlet-update",
       text(&Config::releases_dir)},
      {"app-origin", "QUARN_APP_ORIGINS", "ORIGIN",
       "web origin allowed to open streams (repeatable; environment: comma-separated; default kinlet://app)",
       [](Config& c, const std::string& v) -> kinlet::Status {
         // Items are split on commas and empty ones skipped; items are appended, so several
         // --app-origin flags add up once the first flag has cleared the environment's list.
         std::stringstream in(v);
         for (std::string item; std::getline(in, item, ',');) {
           if (!item.empty()) c.app_origins.push_back(item);
         }
         return {};
       }},
      {"public-url", "QUARN_PUBLIC_URL", "URL",
       "address users reach this service at (invite links, OAuth return)", text(&Config::public_url)},
      {"github-client-id", "QUARN_GITHUB_CLIENT_ID", "ID", "GitHub OAuth application id",
       text(&Config::github_client_id)},
      {"github-client-secret", "QUARN_GITHUB_CLIENT_SECRET", "SECRET",
       "GitHub OAuth application secret (prefer the environment variable)",
       text(&Config::github_client_secret)},
      {"github-authorize-url", "QUARN_GITHUB_AUTHORIZE_URL", "URL", "GitHub authorization page",
       text(&Config::github_authorize_url)},
      {"github-token-url", "QUARN_GITHUB_TOKEN_URL", "URL", "GitHub code exchange endpoint",
       text(&Config::github_token_url)},
      {"github-user-url", "QUARN_GITHUB_USER_URL", "URL", "GitHub endpoint that names the signed-in user",
       text(&Config::github_user_url)},
      {"state-secret", "QUARN_STATE_SECRET", "SECRET",
       "key that signs the OAuth state (same on every instance; default: random per process)",
       text(&Config::state_secret)},
      {"token-ttl", "QUARN_TOKEN_TTL", "SECONDS",
       "how long a token stays valid after its last use (default 2592000, 30 days)",
       number(&Config::token_ttl_seconds, 1, 10L * 365 * 86400, "--token-ttl")},
      {"refresh-window", "QUARN_REFRESH_WINDOW", "SECONDS",
       "how long after expiry a token can still be exchanged for a new one (default 604800, 7 days)",
       number(&Config::refresh_window_seconds, 0, 365L * 86400, "--refresh-window")},
      {"heartbeat-seconds", "QUARN_HEARTBEAT_SECONDS", "N",
       "comment line interval on event streams (default 20)",
       number(&Config::heartbeat_seconds, 1, 3600, "--heartbeat-seconds")},
      {"max-body", "QUARN_MAX_BODY", "BYTES", "largest request body accepted (default 65536)",
       number(&Config::max_body, 1024, 64L * 1024 * 1024, "--max-body")},
      {"rate-limit", "QUARN_RATE_LIMIT", "N",
       "requests per second per token and per address, 0 = off (default 20)",
       [](Config& c, const std::string& v) -> kinlet::Status {
         char* end = nullptr;
         // strtod accepts fractional rates such as 0.5; the field is written before the check, but
         // a refused value fails the whole parse.
         c.rate_limit = std::strtod(v.c_str(), &end);
         if (v.empty() || *end != '\0' || c.rate_limit < 0)
           return kinlet::error("bad value for --rate-limit: " + v);
         return {};
       }},
      {"rate-burst", "QUARN_RATE_BURST", "N", "requests allowed at once above the rate (default 120)",
       number(&Config::rate_burst, 1, 1000000, "--rate-burst")},
      {"write-rate", "QUARN_WRITE_RATE", "N",
       "writes per second per user to each route family ({write families}), 0 = off (default 10)",
       [](Config& c, const std::string& v) -> kinlet::Status {
         char* end = nullptr;
         c.write_rate = std::strtod(v.c_str(), &end);
         if (v.empty() || *end != '\0' || c.write_rate < 0)
           return kinlet::error("bad value for --write-rate: " + v);
         return {};
       }},
      {"write-burst", "QUARN_WRITE_BURST", "N", "family writes allowed at once above the rate (default 100)",
       number(&Config::write_burst, 1, 1000000, "--write-burst")},
      {"streams-per-user", "QUARN_STREAMS_PER_USER", "N",
       "message streams one user may hold; a new one closes their oldest (default 8)",
       number(&Config::streams_per_owner, 1, 1000000, "--streams-per-user")},
      {"watch-streams-per-address", "QUARN_WATCH_STREAMS_PER_ADDRESS", "N",
       "watch streams (which need no sign-in) one client address may hold; a new one closes its oldest "
       "(default 64)",
       number(&Config::watch_streams_per_address, 1, 1000000, "--watch-streams-per-address")},
      {"anonymous-per-address", "QUARN_ANONYMOUS_PER_ADDRESS", "N",
       "connections one client address may hold before showing an accepted token; more are closed at once "
       "(default 128; not applied with --behind-proxy, where the balancer is the peer)",
       number(&Config::anonymous_per_address, 1, 1000000, "--anonymous-per-address")},
      {"stun", "QUARN_STUN_SERVERS", "URLS",
       "comma-separated STUN servers handed to callers (default: two public servers on port 19302)",
       [](Config& c, const std::string& v) -> kinlet::Status {
         // Clearing first makes the given list replace whatever the field held before; the option
         // fails at the first item that is not a stun: or stuns: address.
         c.stun_servers.clear();
         std::stringstream in(v);
         for (std::string item; std::getline(in, item, ',');) {
           if (item.empty()) continue;
           if (item.rfind("stun:", 0) != 0 && item.rfind("stuns:", 0) != 0)
             return kinlet::error("--stun wants stun: addresses, not " + item);
           c.stun_servers.push_back(item);
         }
         return {};
       }},
      {"turn", "QUARN_TURN_SERVERS", "URLS",
       "comma-separated TURN servers (turn:host:port?transport=udp …) that share --turn-secret",
       [](Config& c, const std::string& v) -> kinlet::Status {
         // Same as the STUN list: the given servers replace the field's list, and each must start
         // with turn: or turns:.
         c.turn_servers.clear();
         std::stringstream in(v);
         for (std::string item; std::getline(in, item, ',');) {
           if (item.empty()) continue;
           if (item.rfind("turn:", 0) != 0 && item.rfind("turns:", 0) != 0)
             return kinlet::error("--turn wants turn: or turns: addresses, not " + item);
           c.turn_servers.push_back(item);
         }
         return {};
       }},
      {"turn-secret", "QUARN_TURN_SECRET", "SECRET",
       "shared secret of the TURN servers (static-auth-secret); callers get credentials valid for "
       "--turn-ttl (prefer the environment variable)",
       text(&Config::turn_secret)},
      {"turn-ttl", "QUARN_TURN_TTL", "SECONDS", "lifetime of TURN credentials (default 3600)",
       number(&Config::turn_ttl_seconds, 60, 7L * 86400, "--turn-ttl")},
      {"ring-seconds", "QUARN_RING_SECONDS", "SECONDS",
       "how long a call rings unanswered before the service ends it (default 30)",
       number(&Config::ring_seconds, 1, 600, "--ring-seconds")},
      {"presence-every", "QUARN_PRESENCE_EVERY", "MS",
       "how often at most the presence list takes in changes, in milliseconds (default 1000; 0: at once)",
       number(&Config::presence_every_ms, 0, 60'000, "--presence-every")},
      {"threads", "QUARN_THREADS", "N", "I/O threads (default: one per core)",
       number(&Config::threads, 0, 256, "--threads")},
      {"workers", "QUARN_WORKERS", "N", "threads for database work (default 4)",
       number(&Config::workers, 1, 256, "--workers")},
      {"max-streams", "QUARN_MAX_STREAMS", "N", "event streams held at once (default 20000)",
       number(&Config::max_streams, 1, 10000000, "--max-streams")},
      {"behind-proxy", "QUARN_BEHIND_PROXY", nullptr,
       "trust X-Forwarded-For from the load balancer for the client address (rate limits)",
       switch_on(&Config::behind_proxy)},
      {"quiet", "QUARN_QUIET", nullptr, "no per-request log lines", switch_on(&Config::quiet)},
  };
  return kOptions;
}

}  // namespace

// Compared as text, without resolving names: "localhost", "::1" and any address starting "127."
// count.
bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

std::string help_text(const std::vector<std::string>& write_families) {
  std::string families;
  // Families are joined by ", ": {"posts", "likes"} becomes "posts, likes", which replaces the
  // placeholder in an option's help.
  for (const auto& family : write_families) families += (families.empty() ? "" : ", ") + family;
  std::ostringstream out;
  out << "quarn-service — the /quarn network's web service\n\n"
         "Usage: quarn-service [options]\n\nEvery option can also be set by its environment variable; a flag "
         "wins.\n\n";
  for (const auto& o : options()) {
    // A switch lists its flag alone; an option with a value shows its value name, as in "
    // --listen HOST:PORT".
    std::string left = std::string("  --") + o.flag + (o.value ? std::string(" ") + o.value : "");
    std::string help = o.help;
    if (auto at = help.find(kWriteFamilies); at != std::string::npos)
      help.replace(at, kWriteFamilies.size(), families);
    out << left << "\n      " << help << "\n      env: " << o.env << "\n";
  }
  // --version and --help are not in the table because parse_config handles them before any option
  // is applied.
  out << "  --version\n      the version\n  --help\n      this text\n";
  return out.str();
}

kinlet::Result<ParsedArgs> parse_config(int argc, char** argv) {
  ParsedArgs parsed;
  // --help and --version answer whatever the environment or the other flags hold.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (arg == "--version" || arg == "-V") {
      parsed.version = true;
      return parsed;
    }
  }
  Config& c = parsed.config;
  for (const auto& o : options()) {
    // An empty variable counts as unset; a failure names the variable so the bad source can be
    // found.
    if (const char* v = std::getenv(o.env); v && *v) {
      if (auto s = o.apply(c, v); !s) return kinlet::error(std::string(o.env) + ": " + s.error());
    }
  }
  bool origins_from_flags = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // No positional arguments are taken, and a single-dash argument other than -h or -V is
    // refused.
    if (arg.rfind("--", 0) != 0) return kinlet::error("unexpected argument: " + arg);
    std::string name = arg.substr(2), value;
    bool inline_value = false;
    // "--name=value" carries its value inline; for a switch this value reaches switch_on, so
    // "--quiet=no" turns it off.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    const Option* found = nullptr;
    for (const auto& o : options()) {
      if (name == o.flag) found = &o;
    }
    if (!found) return kinlet::error("unknown option --" + name + " (see --help)");
    // An option that takes a value and has none inline takes the next argument, whatever it looks
    // like: "--listen --quiet" sets the listen address to "--quiet", which parse_address then
    // refuses.
    if (found->value && !inline_value) {
      if (i + 1 >= argc) return kinlet::error("--" + name + " needs " + found->value);
      value = argv[++i];
    }
    // Only the first --app-origin flag clears the list from the environment; later flags add to
    // it.
    if (name == "app-origin" && !origins_from_flags) {
      c.app_origins.clear();  // flags replace the environment's list
      origins_from_flags = true;
    }
    if (auto s = found->apply(c, value); !s) return kinlet::error(s.error());
  }
  // The default origin applies only when neither the environment nor any flag named one.
  if (c.app_origins.empty()) c.app_origins.push_back("kinlet://app");
  // Checked after every source is read, so the order of --dev-login and --listen does not matter;
  // the rule uses the final listen host.
  if (c.dev_login && !is_loopback_host(c.listen_host)) {
    return kinlet::error("--dev-login is only allowed on a loopback address, not " + c.listen_host);
  }
  if (!c.database.empty() && c.database.rfind("postgres://", 0) != 0 &&
      c.database.rfind("postgresql://", 0) != 0) {
    return kinlet::error("--database wants a postgres:// address");
  }
  return parsed;
}

}  // namespace quarn
