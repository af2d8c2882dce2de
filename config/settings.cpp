/*
 * Builds the runtime Settings from compiled defaults, then lays any non-empty QUARN_ environment
 * variables over them, checking the service origin before accepting it. Origins are split by hand
 * into scheme, host and port; https is allowed for any host and http only for loopback hosts. The
 * lookup is passed in, so load_settings can read any name-to-value source.
 */
#include "config/settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <sstream>

namespace kinlet::config {
namespace {

// Splits on commas and trims spaces and tabs from each item; blank items are dropped, so " a, ,b "
// gives {"a", "b"} and an empty text an empty list.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
  }
  return out;
}

struct OriginParts {
  std::string scheme;
  std::string host;
  std::string port;
};

Result<OriginParts> split_origin(const std::string& origin) {
  const auto sep = origin.find("://");
  if (sep == std::string::npos) return error("not an origin (scheme://host): " + origin);
  OriginParts parts;
  parts.scheme = origin.substr(0, sep);
  std::string rest = origin.substr(sep + 3);
  if (rest.find_first_of("/?#@ ") != std::string::npos) {
    return error("an origin has no path, query, user or spaces: " + origin);
  }
  // A bracketed IPv6 host keeps its brackets, so [::1]:8080 yields host [::1] and port 8080; the
  // inner colons are not read as the port separator.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return error("unterminated IPv6 host: " + origin);
    parts.host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return error("bad port: " + origin);
      parts.port = rest.substr(1);
    }
  } else {
    const auto colon = rest.find(':');
    parts.host = rest.substr(0, colon);
    if (colon != std::string::npos) parts.port = rest.substr(colon + 1);
  }
  if (parts.host.empty()) return error("no host in origin: " + origin);
  // An empty port (none given) passes; otherwise only up to five digits are accepted.
  if (parts.port.find_first_not_of("0123456789") != std::string::npos || parts.port.size() > 5) {
    return error("bad port: " + origin);
  }
  return parts;
}

// "localhost", [::1] or a dotted IPv4 address in 127.0.0.0/8 (not a name that merely starts with 127.).
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

std::string Settings::update_endpoint() const {
  return service_origin + "/api/kinlet-update?target={{target}}&current_version={{current_version}}";
}

std::string Settings::service_host() const {
  // An origin that does not parse gives an empty host rather than an error.
  auto parts = split_origin(service_origin);
  return parts ? parts->host : std::string();
}

bool Settings::service_is_loopback() const {
  auto parts = split_origin(service_origin);
  // Only plain http counts; an https loopback origin answers false.
  return parts && parts->scheme == "http" && is_loopback_host(parts->host);
}

Settings compiled_defaults() {
  return Settings{
      .service_origin = "https://quarn.dev",
      .model_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin",
      .node_site = "https://nodejs.org",
      .stun_servers = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"},
      // Public half of the release signing key; the secret half never leaves the release machine.
      .update_pubkey = "RWTVQtDbDTvKDkkK12BxjA6PfktZhePitHswrT/wPheN1SJLXE12KiGc",
      .agent_handles = {"quarn-agent", "quarn-bot", "quarn-scout", "quarn-herald", "quarn-pilot",
                        "quarn-scribe", "quarn-curator", "quarn-sentinel", "quarn-relay", "quarn-mentor",
                        "quarn-review", "quarn-ops", "quarn-news"},
  };
}

Result<std::string> validate_service_origin(const std::string& raw) {
  std::string origin = raw;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  auto parts = split_origin(origin);
  if (!parts) return error(parts.error());
  if (parts->scheme == "https") return origin;
  if (parts->scheme == "http") {
    if (is_loopback_host(parts->host)) return origin;
    return error("plain http:// is accepted only for a loopback host: " + raw);
  }
  return error("the service origin must be https:// (or http:// on loopback): " + raw);
}

Result<Settings> load_settings(const EnvLookup& env) {
  Settings settings = compiled_defaults();
  // Unset and empty variables both count as not given, so the default stays.
  auto given = [&](const char* name) -> const char* {
    const char* value = env(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
  };
  if (const char* v = given("QUARN_SERVICE_ORIGIN")) {
    auto origin = validate_service_origin(v);
    // A bad origin fails the whole load with the variable's name in front; the other values are
    // taken as given.
    if (!origin) return error("QUARN_SERVICE_ORIGIN: " + origin.error());
    settings.service_origin = *origin;
  }
  if (const char* v = given("QUARN_MODEL_URL")) settings.model_url = v;
  if (const char* v = given("QUARN_NODE_SITE")) settings.node_site = v;
  if (const char* v = given("QUARN_STUN_SERVERS")) settings.stun_servers = split_list(v);
  if (const char* v = given("QUARN_UPDATE_PUBKEY")) settings.update_pubkey = v;
  if (const char* v = given("QUARN_AGENT_HANDLES")) settings.agent_handles = split_list(v);
  return settings;
}

Result<Settings> load_settings_from_environment() {
  return load_settings([](const char* name) { return std::getenv(name); });
}

}  // namespace kinlet::config
