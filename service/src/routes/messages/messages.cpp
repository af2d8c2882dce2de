// Direct messages, read receipts and typing notices; each change is announced on the recipient's stream.
#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "common/utf8.h"
#include "service/src/auth/accounts.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/messages/message_search.h"
#include "service/src/routes/messages/message_store.h"

namespace quarn {
namespace {

// The default and the ceiling are the same, so `limit` can only make a conversation page smaller
// than 200, never larger.
constexpr int kThreadLimit = 200;  // a conversation's page: the default and the most
// Search answers 20 hits unless `limit` asks otherwise; `limit_of` clamps a larger request to
// kMaxSearchLimit, so limit=80 gives 50.
constexpr int kSearchLimit = 20;
constexpr int kMaxSearchLimit = 50;
// Counted in bytes of the raw query, so 500 ASCII letters pass but fewer multi-byte characters do.
constexpr std::size_t kMaxSearchBytes = 500;
constexpr int kThreadListLimit = 100;
// Also bytes: a body of 4001 bytes is refused with 413, while one of exactly 4000 is stored.
constexpr std::size_t kMaxMessageBytes = 4000;
constexpr std::size_t kMaxClientIdBytes = 64;
// Compared with `unread_from` before each send; once this many of one sender's messages sit
// unread, further sends from that sender to that recipient get 429 until some are marked read.
constexpr std::int64_t kMaxUnreadPerSender = 1000;

// Ids go out as JSON strings rather than numbers, and `created_at` goes out as ISO 8601 text built
// from the stored value.
json message_json(const MessageRow& m) {
  return {{"id", std::to_string(m.id)},          {"from", m.sender}, {"to", m.recipient}, {"body", m.body},
          {"created_at", iso8601(m.created_at)}, {"read", m.read}};
}

// `limit` from the query: `fallback` when absent, at most `most`; nothing when it is not a whole
// number of at least 1.
std::optional<int> limit_of(const Call& call, int fallback, int most) {
  const std::string text = call.query("limit");
  // An absent or empty `limit` takes the fallback instead of failing.
  if (text.empty()) return fallback;
  // The bounds reject 0, negatives and values past int32's range, giving nullopt so the caller
  // answers 400; an accepted number is then clamped, so limit=500 with most 200 yields 200.
  const auto n = parse_number(text, 1, std::numeric_limits<std::int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<int>(std::min<long long>(*n, most));
}

HttpResponse messages_get(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const std::string& me = call.me;
  // A `user` parameter is allowed only when, after `bare_handle`, it names the caller; naming
  // anyone else is refused before anything is read.
  if (auto it = request.query.find("user"); it != request.query.end() && bare_handle(it->second) != me) {
    return error_response(403, "only your own messages can be read");
  }
  const auto with = request.query.find("with");
  if (with == request.query.end()) {
    // Without `with`, the answer is the caller's conversation list, at most 100 conversations.
    auto threads = MessageStore(deps.db).threads(me, kThreadListLimit);
    if (!threads) return unavailable(threads.error());
    // The set holds each other side once, so all display names come from one call however many
    // conversations there are.
    std::set<std::string> others;
    for (const auto& t : *threads) others.insert(t.with);
    auto names = MessageStore(deps.db).display_names(others);
    if (!names) return unavailable(names.error());
    json list = json::array();
    for (const auto& t : *threads) {
      json item = {{"with", t.with}, {"displayName", (*names)[t.with]}, {"unread", t.unread}};
      // With no `last`, the item has no `last_message` key at all.
      if (t.last) {
        item["last_message"] = {
            {"from", t.last->sender}, {"body", t.last->body}, {"created_at", iso8601(t.last->created_at)}};
      }
      list.push_back(std::move(item));
    }
    return json_response(200, json{{"threads", list}});
  }
  // From here the answer is a single conversation, and `with` goes through `bare_handle` before
  // the validity check.
  const std::string other = bare_handle(with->second);
  if (!valid_handle(other)) return error_response(400, "with must be a handle");
  const auto limit = limit_of(call, kThreadLimit, kThreadLimit);
  if (!limit) return error_response(400, "limit must be a whole number from 1");
  // With no `before`, the cursor is the largest int64, so the page holds the newest messages;
  // passing the smallest id already held pages back, e.g. before=120 asks for ids up to 119.
  std::int64_t before = std::numeric_limits<std::int64_t>::max();
  if (const std::string text = call.query("before"); !text.empty()) {
    const auto id = parse_number(text, 1, std::numeric_limits<std::int64_t>::max());
    if (!id) return error_response(400, "before must be a message id");
    before = *id;
  }
  auto messages = MessageStore(deps.db).thread(me, other, *limit, before);
  if (!messages) return unavailable(messages.error());
  // Only the other side's name is needed here, so the set holds one handle.
  auto names = MessageStore(deps.db).display_names({other});
  if (!names) return unavailable(names.error());
  json list = json::array();
  for (const auto& m : *messages) list.push_back(message_json(m));
  return json_response(200, json{{"with", other}, {"displayName", (*names)[other]}, {"messages", list}});
}

// The caller's messages holding every word of `q`, each with the other side of its conversation and
// a snippet marking the hits.
HttpResponse messages_search(Deps& deps, const Call& call) {
  const std::string text = call.query("q");
  // An empty or whitespace-only `q` has no character outside this set and is refused.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
    return error_response(400, "q must have a word");
  // The length is checked before UTF-8 validity, so the UTF-8 scan never runs on more than 500
  // bytes.
  if (text.size() > kMaxSearchBytes) return error_response(400, "q is too long");
  if (!kinlet::is_valid_utf8(text)) return error_response(400, "q must be UTF-8 text");
  const auto limit = limit_of(call, kSearchLimit, kMaxSearchLimit);
  if (!limit) return error_response(400, "limit must be a whole number from 1");
  auto hits = MessageSearch(deps.db).find(call.me, text, *limit);
  if (!hits) return unavailable(hits.error());
  // The other side of a hit's conversation: the recipient when the caller sent it, else the
  // sender; a message to oneself yields the caller.
  const auto with_of = [&](const MessageRow& m) { return m.sender == call.me ? m.recipient : m.sender; };
  std::set<std::string> others;
  for (const auto& hit : *hits) others.insert(with_of(hit.message));
  auto names = MessageStore(deps.db).display_names(others);
  if (!names) return unavailable(names.error());
  json results = json::array();
  for (const auto& hit : *hits) {
    json item = message_json(hit.message);
    item["with"] = with_of(hit.message);
    // Reads `with` back from the item just built, so the name lookup uses the same handle the item
    // shows.
    item["displayName"] = (*names)[item["with"].get<std::string>()];
    // The snippet goes through `to_utf8_lossy` before it is put into the JSON, unlike the message
    // fields.
    item["snippet"] = kinlet::to_utf8_lossy(hit.snippet);
    results.push_back(std::move(item));
  }
  return json_response(200, json{{"results", results}});
}

HttpResponse messages_send(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  // A body naming another user in any of these fields is refused, so filling in a sender cannot
  // make a message appear to come from someone else.
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "messages can only be sent as yourself");
  }
  // `handle_field` yields either the handle or a ready refusal, which is returned unchanged.
  auto to = handle_field(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const json* text = nullptr;
  // The first of these keys present wins even when its value is not a string, and later keys are
  // never looked at, so {"body":1,"text":"hi"} is refused.
  for (const char* key : {"body", "text", "message"}) {
    if (b.contains(key)) {
      text = &b[key];
      break;
    }
  }
  if (!text || !text->is_string() ||
      text->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    return error_response(400, "body must be non-empty text");
  }
  if (text->get<std::string>().size() > kMaxMessageBytes) return error_response(413, "message is too long");
  // The app's own id for the message, the same on every retry of it.
  std::optional<std::string> client_id;
  // A null `clientId` counts as absent, so the send has no retry id.
  if (b.contains("clientId") && !b["clientId"].is_null()) {
    const json& id = b["clientId"];
    if (!id.is_string() || id.get<std::string>().empty() ||
        id.get<std::string>().size() > kMaxClientIdBytes ||
        id.get<std::string>().find_first_not_of(
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_") != std::string::npos) {
      return error_response(400, "clientId must be up to 64 letters, digits, '-' or '_'");
    }
    client_id = id.get<std::string>();
  }
  // `to` holds the handle here, since a refusal has already returned.
  const std::string& recipient = std::get<std::string>(to);
  // Messages only go to people who have signed in at least once, and nobody can pile up unread
  // messages in someone's inbox without end.
  auto known = Accounts(deps.db).exists(recipient);
  if (!known) return unavailable(known.error());
  // Blocked either way: answered as for someone who is not here, so a block cannot be told apart.
  auto blocked = BlockStore(deps.db).between(me, recipient);
  if (!blocked) return unavailable(blocked.error());
  if (!*known || *blocked) return error_response(404, "@" + recipient + " is not on /quarn");
  auto waiting = MessageStore(deps.db).unread_from(me, recipient);
  if (!waiting) return unavailable(waiting.error());
  // Because of >=, 999 waiting still lets one more through, making 1000; at 1000 the next send
  // gets 429.
  if (*waiting >= kMaxUnreadPerSender)
    return error_response(429, "@" + recipient + " has not read your last messages yet");
  const auto now = now_ms();
  // The sender's account row is ensured before the message is stored; if that fails, nothing is
  // stored.
  if (auto s = Accounts(deps.db).ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  // Stored (with its notice) before it is acknowledged; only then announced.
  auto sent =
      MessageStore(deps.db).send(me, std::get<std::string>(to), text->get<std::string>(), now, client_id);
  if (!sent) return unavailable(sent.error());
  // A retry of a message already stored: the same answer, nothing announced twice.
  if (sent->second.id == 0)
    return json_response(200, json{{"success", true}, {"message", message_json(sent->first)}});
  // Publishing follows a successful store, so no announced message is missing from the database; a
  // new message is answered 201, a retry 200.
  deps.events.publish(sent->second);
  return json_response(201, json{{"success", true}, {"message", message_json(sent->first)}});
}

HttpResponse messages_read(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "only your own messages can be marked read");
  }
  auto other = handle_field(b, {"threadWith", "with"});
  if (auto* refusal = std::get_if<HttpResponse>(&other)) return *refusal;
  const std::string them = std::get<std::string>(other);
  // Only what `them` sent to the caller is marked, so the caller's own messages to them keep their
  // flag.
  auto marked = MessageStore(deps.db).mark_read(me, them, now_ms());
  if (!marked) return unavailable(marked.error());
  // No notice when nothing changed, so marking an already-read conversation again tells the other
  // side nothing.
  if (*marked > 0) {
    // The notice goes to whoever sent the read messages; `threadWith` names the reader, which is
    // the conversation as seen from the sender's side.
    auto e = deps.events.emit(
        them, "read", json{{"from", me}, {"to", them}, {"threadWith", me}, {"count", *marked}}.dump());
    if (!e) return unavailable(e.error());
  }
  return json_response(200, json{{"success", true}, {"marked", *marked}});
}

HttpResponse typing(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "typing notices can only be sent as yourself");
  }
  auto to = handle_field(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const std::string them = std::get<std::string>(to);
  // A typing notice across a block goes nowhere, answered as any other.
  auto blocked = BlockStore(deps.db).between(me, them);
  if (!blocked) return unavailable(blocked.error());
  if (*blocked) return json_response(200, json{{"success", true}});
  // `from` and `handle` both carry the caller.
  auto e = deps.events.emit(them, "typing", json{{"from", me}, {"handle", me}, {"to", them}}.dump());
  if (!e) return unavailable(e.error());
  return json_response(200, json{{"success", true}});
}

// The user's event stream: their notices and everyone's, replayed from the stored events after a
// reconnection (Last-Event-ID) or a bus outage.
std::variant<StreamGrant, HttpResponse> message_stream(Deps& deps, const Call& call) {
  StreamGrant grant;
  // The same `user:` key appears in `revoked_by` below, so a revocation on that key closes this
  // stream.
  grant.owner = "user:" + call.me;
  grant.owner_cap = deps.config.streams_per_owner;
  // Two channels: the caller's own and the one shared by everyone.
  grant.channels = {channel_for(call.me), channel_for(kEveryone)};
  grant.opens_with_cursor = true;
  auto family = deps.identity.family_of(presented_token(call.request, true));
  if (!family) return unavailable(family.error());
  // A token that belongs to a family also lets that family's key close the stream; without one
  // only the user key does.
  if (*family) grant.revoked_by.push_back("family:" + **family);
  grant.revoked_by.push_back("user:" + call.me);
  // Replay reads up to 500 stored events after the given id; `me` is captured by value so the
  // lambda does not depend on `call`, while `deps` is captured by reference.
  grant.missed = [&deps, me = call.me](std::int64_t after) {
    return deps.events.store().after(me, after, 500);
  };
  std::string last = call.request.last_event_id;
  // The header wins; the query parameter is read only when the header is empty.
  if (last.empty()) last = call.query("lastEventId");
  if (!last.empty()) {
    // Unlike message ids, 0 is accepted here.
    const auto id = parse_number(last, 0, std::numeric_limits<std::int64_t>::max() / 2);
    if (!id) return error_response(400, "Last-Event-ID must be a number");
    grant.last_event_id = *id;
    // A resumed stream starts its baseline at the client's id, so the events after it are the ones
    // replayed.
    grant.baseline = *id;
  } else {
    auto newest = deps.events.store().last_id();
    if (!newest) return unavailable(newest.error());
    // A fresh stream takes the newest stored id as its baseline, so it hears only what comes after
    // it opens and replays no history.
    grant.baseline = *newest;
  }
  return grant;
}

}  // namespace

void register_message_routes(RouteTable& table) {
  table.add({.method = "GET", .path = "/api/messages", .handler = messages_get});
  table.add({.method = "GET", .path = "/api/messages/search", .handler = messages_search});
  // POST routes declare a JSON object body, which the handlers index into directly.
  table.add({.method = "POST", .path = "/api/messages", .body = Body::json_object, .handler = messages_send});
  table.add(
      {.method = "POST", .path = "/api/messages/read", .body = Body::json_object, .handler = messages_read});
  table.add({.method = "POST", .path = "/api/typing", .body = Body::json_object, .handler = typing});
  // The stream route gives `stream` instead of `handler` and accepts the caller's token in the
  // query.
  table.add({.method = "GET",
             .path = "/api/v2/messages/stream",
             .access = Access::caller_token_in_query,
             .stream = message_stream});
}

}  // namespace quarn
