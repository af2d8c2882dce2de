// ICE server entries as the page gives them (the standard form: `urls`, and for relays `username`
// and `credential`) turned into the URI form webrtcbin takes. Pure: no GStreamer here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kinlet::shell::rtc {

struct IceServerEntry {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct IceServerUris {
  // webrtcbin (through libnice) holds one STUN server: the first usable one given. Every relay also
  // answers STUN requests, so the relays below add server-reflexive candidates of their own.
  std::optional<std::string> stun;
  std::vector<std::string> turn;     // every usable relay, credentials escaped into the user part
  std::vector<std::string> skipped;  // why each unusable URL was left out (never its credentials)
};

// "stun:host:port" → "stun://host:port"; "turn:host:port?transport=tcp" with credentials →
// "turn://user:pass@host:port?transport=tcp" ("turns:" → "turns://"). A URL of another scheme, a
// relay without credentials or a malformed host is left out with the reason: one bad entry in a
// service's list must not cost the call the servers that work.
IceServerUris to_webrtcbin_uris(const std::vector<IceServerEntry>& entries);

// Percent-escapes everything but RFC 3986's unreserved characters, so a ':' or '@' in a TURN
// username (time-limited credentials are "expiry:user") cannot split the URI's user part.
std::string escape_uri_userinfo(std::string_view text);

}  // namespace kinlet::shell::rtc
