// Requests and answers as the API sees them, free of the HTTP library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/html.h"
#include "common/result.h"
#include "service/src/bus/event_store.h"

namespace quarn {

struct HttpRequest {
  std::string method;
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // percent-decoded
  std::string body;
  std::string authorization, content_type, origin, last_event_id;
  std::string accept_encoding, if_none_match;
  std::string remote_address;
  bool on_metrics_address = false;  // arrived on the separate metrics listener
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // when set, sent instead of `body`
  // `shared_body` is one answer sent to many readers (not built for this one): a large one is worth
  // keeping in a file the kernel sends from.
  bool shared_by_many = false;
  std::vector<std::pair<std::string, std::string>> headers;
  // The router accepted the caller's token for this answer: the connection is vouched for from now
  // on and no longer counts against its address's allowance of anonymous connections.
  bool caller_accepted = false;
};

// What an accepted event-stream request hands to the server: the bus channels it listens to and
// where it replays missed events from.
struct StreamGrant {
  // Streams are capped per owner ("user:<handle>" or "address:<ip>"): a new one beyond the cap
  // closes that owner's oldest.
  std::string owner;
  int owner_cap = 8;
  std::vector<std::string> channels;
  // Events after an id, oldest first (bounded); used at open (when `last_event_id` >= 0) and after
  // a bus outage.
  std::function<kinlet::Result<std::vector<EventRow>>(std::int64_t after)> missed;
  std::int64_t last_event_id = -1;  // -1: no replay at open
  // The newest stored event when the stream opened: after a bus outage the stream catches up from
  // here (or from what it wrote since).
  std::int64_t baseline = 0;
  // The stream opens with a `ready` event whose id is `baseline`: a reader that has seen no event yet
  // still has a place to resume from, so what is stored while it reconnects is replayed to it.
  bool opens_with_cursor = false;
  // An event of this kind is the last one: the stream closes after writing it.
  std::string final_kind;
  // Revocations ("family:<id>", "user:<handle>") that end the stream: a signed-out token's stream
  // stops receiving at once, on every instance.
  std::vector<std::string> revoked_by;
};

struct OutboundResponse {
  int status = 0;
  std::string body;
};
using Headers = std::vector<std::pair<std::string, std::string>>;
// A blocking outbound HTTP(S) request, used to talk to GitHub.
using HttpFetch = std::function<kinlet::Result<OutboundResponse>(
    const std::string& method, const std::string& url, const Headers& headers, const std::string& body)>;
HttpFetch make_http_fetch();

std::string percent_encode(const std::string& text);
std::string percent_decode(const std::string& text, bool plus_is_space);
std::map<std::string, std::string> parse_query(const std::string& query, bool plus_is_space);
using kinlet::html_escape;

}  // namespace quarn
