// Deployment settings: compiled-in defaults, overridable from the environment for development and
// tests (QUARN_SERVICE_ORIGIN, QUARN_MODEL_URL, QUARN_NODE_SITE, QUARN_STUN_SERVERS,
// QUARN_UPDATE_PUBKEY, QUARN_AGENT_HANDLES).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kinlet::config {

struct Settings {
  std::string service_origin;  // scheme://host[:port], no path, no trailing slash
  std::string model_url;
  std::string node_site;
  std::vector<std::string> stun_servers;
  std::string update_pubkey;  // minisign public key: one line of 56 base64 characters
  std::vector<std::string> agent_handles;

  std::string api_base() const { return service_origin + "/api"; }
  // The update endpoint with its two placeholders left for the update facility to fill.
  std::string update_endpoint() const;
  // The host of the service origin (no scheme, no port).
  std::string service_host() const;
  // True when the service origin is plain http on a loopback host (development and tests).
  bool service_is_loopback() const;
};

Settings compiled_defaults();

using EnvLookup = std::function<const char*(const char*)>;

// Applies environment overrides to the defaults. Refuses an origin that is not http(s)://host[:port],
// and plain http:// for anything but a loopback host, so a token is never sent in the clear.
Result<Settings> load_settings(const EnvLookup& env);
Result<Settings> load_settings_from_environment();

// Checks a service origin as load_settings does; answers it normalised (trailing slash dropped).
Result<std::string> validate_service_origin(const std::string& origin);

}  // namespace kinlet::config
