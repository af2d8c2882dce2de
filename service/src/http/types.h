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

namespace quarn {

struct HttpRequest {
  std::string method;
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // percent-decoded
  std::string body;
  std::string authorization, content_type, origin, last_event_id;
  std::string remote_address;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // when set, sent instead of `body`
  std::vector<std::pair<std::string, std::string>> headers;
};

// What an accepted event-stream request hands to the server.
struct StreamGrant {
  std::string handle;
  std::int64_t last_event_id = -1;  // -1: no replay
  // The newest stored event when the stream opened: after a bus outage the stream catches up from
  // here (or from what it wrote since).
  std::int64_t baseline = 0;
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
