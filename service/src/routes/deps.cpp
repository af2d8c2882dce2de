/*
 * Builds the address users reach the service at, falling back to the listen host and port.
 * Presence changes are applied to this instance's board before they are announced.
 */
#include "service/src/routes/deps.h"

namespace quarn {

std::string Deps::public_url() const {
  std::string url = config.public_url;
  if (url.empty()) {
    const bool v6 = config.listen_host.find(':') != std::string::npos;
    url = "http://" + (v6 ? "[" + config.listen_host + "]" : config.listen_host) + ":" +
          std::to_string(config.listen_port);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void Deps::presence_changed(const std::string& what) {
  presence.invalidate(what);
  events.presence_changed(what);
}

}  // namespace quarn
