// Settings of one service instance, from flags and environment variables (a flag wins).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace quarn {

struct Config {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  // When set, /metrics is served only on this address and not on the public one.
  std::string metrics_host;
  std::uint16_t metrics_port = 0;
  bool metrics_separate() const { return !metrics_host.empty(); }
  // /metrics on the public address as well (asked for; rate-limited there).
  bool public_metrics = false;
  std::string data_dir = ".";
  std::string database;  // empty: SQLite in data_dir; postgres://... for PostgreSQL
  std::string redis;     // empty: in-process event bus
  bool dev_login = false;
  int demo = 0;
  std::string releases_dir;
  std::vector<std::string> app_origins;
  std::string public_url;  // empty: http://<listen>
  std::string github_client_id, github_client_secret;
  std::string github_authorize_url = "https://github.com/login/oauth/authorize";
  std::string github_token_url = "https://github.com/login/oauth/access_token";
  std::string github_user_url = "https://api.github.com/user";
  std::string state_secret;                  // empty: random per process
  long token_ttl_seconds = 30L * 86400;      // sliding: counted from the last use
  long refresh_window_seconds = 7L * 86400;  // after expiry, still good for a new token
  int heartbeat_seconds = 20;
  std::size_t max_body = 64 * 1024;
  double rate_limit = 20;  // requests per second per token and per address; 0 turns limits off
  int rate_burst = 120;
  int threads = 0;  // I/O threads; 0: one per core
  int workers = 4;  // threads for blocking database work
  int max_streams = 20000;
  int streams_per_owner = 8;           // message streams per user
  int watch_streams_per_address = 64;  // watch streams (no sign-in) per client address
  int anonymous_per_address = 128;     // connections without an accepted token per client address
  double write_rate = 10;              // family writes per second per user; 0 turns them off
  int write_burst = 100;
  std::vector<std::string> stun_servers = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  std::vector<std::string> turn_servers;
  std::string turn_secret;
  long turn_ttl_seconds = 3600;
  long ring_seconds = 30;  // a call nobody answered in this time is ended by the service
  // The presence list takes in changes at most this often: readers polling at the same cadence then
  // hold the same few versions and share the answers built for them. 0: at every read after a change.
  long presence_every_ms = 1000;
  bool quiet = false;         // no per-request log lines
  bool behind_proxy = false;  // take the client address from X-Forwarded-For (for per-address limits)

  bool github_configured() const { return !github_client_id.empty() && !github_client_secret.empty(); }
};

struct ParsedArgs {
  Config config;
  bool help = false;
  bool version = false;
};

kinlet::Result<ParsedArgs> parse_config(int argc, char** argv);
// The --help text; `write_families` are the route table's (see RouteTable::write_families).
std::string help_text(const std::vector<std::string>& write_families);
bool is_loopback_host(const std::string& host);

}  // namespace quarn
