/*
 * Turns a presence body into the HTTP response for a list read. Every answer carries the body's
 * ETag and no-cache, and a matching If-None-Match gives an empty 304. Otherwise the client gets
 * gzip bytes when it accepts gzip and they are non-empty, else JSON. A full list is first swapped
 * for the board's gzip-ready body. The response body is an aliasing shared_ptr that keeps the
 * whole PresenceBody alive.
 */
#include "service/src/routes/presence/presence_answer.h"

#include "service/src/http/gzip.h"

namespace quarn {

HttpResponse presence_answer(PresenceBoard& board, std::shared_ptr<const PresenceBody> answer,
                             const HttpRequest& request, PresenceAnswer kind) {
  const bool gzip = accepts_gzip(request.accept_encoding);
  const bool full_list = kind == PresenceAnswer::full_list;
  const auto body = gzip && full_list ? board.for_gzip(std::move(answer)) : std::move(answer);
  HttpResponse r;
  // Only an answer built for one reader is marked as not shared by many.
  r.shared_by_many = kind != PresenceAnswer::for_reader;
  r.headers.emplace_back("ETag", body->etag());
  // Clients poll: each read asks again, and the validator makes an unchanged list cost nothing.
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.headers.emplace_back("Vary", "Accept-Encoding");
  if (!request.if_none_match.empty() && etag_matches(request.if_none_match, body->etag())) {
    r.status = 304;
    r.content_type.clear();
    return r;
  }
  if (gzip) {
    const std::string& compressed = body->gzip();
    // An empty gzip form falls back to the JSON text, still with Vary set.
    if (!compressed.empty()) {
      r.headers.emplace_back("Content-Encoding", "gzip");
      r.shared_body = std::shared_ptr<const std::string>(body, &compressed);
      return r;
    }
  }
  r.shared_body = std::shared_ptr<const std::string>(body, &body->json());
  return r;
}

}  // namespace quarn
