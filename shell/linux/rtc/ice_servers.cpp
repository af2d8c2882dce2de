/*
 * Converts ICE server entries into the STUN and TURN URI strings that webrtcbin takes, collecting
 * messages for the URLs it cannot use instead of failing.
 */
#include "shell/linux/rtc/ice_servers.h"

#include <cstdio>

namespace kinlet::shell::rtc {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A host (name, IPv4 or bracketed IPv6) with an optional ":port", and nothing that could start a
// user part, a path or a second authority.
bool is_plain_host_port(std::string_view text) {
  // Only unreserved characters plus ':' and brackets pass, so "user@host", "host/path" and
  // "host#x" are refused. The port itself is not checked.
  if (text.empty()) return false;
  for (char c : text) {
    const bool allowed = is_unreserved(c) || c == ':' || c == '[' || c == ']';
    if (!allowed) return false;
  }
  return true;
}

struct ParsedUrl {
  std::string scheme;  // stun, turn, turns
  std::string host_port;
  std::string query;  // without '?', may be empty
};

// Splits at the first colon. For example, "turn:relay.example.net:3478?transport=tcp" gives scheme
// "turn", host_port "relay.example.net:3478" and query "transport=tcp". Any other query is an
// error.
Result<ParsedUrl> parse_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return error("not an ICE server URL: " + std::string(url));
  ParsedUrl parsed{std::string(url.substr(0, colon)), {}, {}};
  if (parsed.scheme != "stun" && parsed.scheme != "turn" && parsed.scheme != "turns") {
    return error("unsupported ICE server scheme: " + std::string(url));
  }
  std::string_view rest = url.substr(colon + 1);
  // Some servers hand out "stun://host"; the standard form has no slashes.
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const auto question = rest.find('?');
  const std::string_view host_port = rest.substr(0, question);
  if (!is_plain_host_port(host_port)) return error("malformed ICE server URL: " + std::string(url));
  parsed.host_port = std::string(host_port);
  if (question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (query != "transport=udp" && query != "transport=tcp") {
      return error("unsupported ICE server parameters: " + std::string(url));
    }
    parsed.query = std::string(query);
  }
  return parsed;
}

}  // namespace

// Keeps unreserved characters and percent-encodes every other byte in upper-case hex, so "a b:c"
// becomes "a%20b%3Ac". The four-byte buffer holds '%', two digits and the terminator.
std::string escape_uri_userinfo(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c)) {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return escaped;
}

IceServerUris to_webrtcbin_uris(const std::vector<IceServerEntry>& entries) {
  IceServerUris uris;
  for (const auto& entry : entries) {
    for (const auto& url : entry.urls) {
      auto parsed = parse_url(url);
      if (!parsed) {
        uris.skipped.push_back(parsed.error());
        continue;
      }
      if (parsed->scheme == "stun") {
        if (!uris.stun) uris.stun = "stun://" + parsed->host_port;
        continue;
      }
      if (entry.username.empty() || entry.credential.empty()) {
        uris.skipped.push_back("a relay needs a username and a credential: " + url);
        continue;
      }
      std::string uri = parsed->scheme + "://" + escape_uri_userinfo(entry.username) + ":" +
                        escape_uri_userinfo(entry.credential) + "@" + parsed->host_port;
      if (!parsed->query.empty()) uri += "?" + parsed->query;
      uris.turn.push_back(std::move(uri));
    }
  }
  return uris;
}

}  // namespace kinlet::shell::rtc
