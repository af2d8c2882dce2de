// Direct messages, read receipts and typing notices; each change is announced on the recipient's stream.
#include "service/src/api.h"
#include "service/src/api_json.h"
#include "service/src/clock.h"

namespace quarn {
namespace {

// The most messages one thread fetch returns; kThreadListLimit caps how many conversations the
// list shows when no `with` is given.
constexpr int kThreadLimit = 200;
constexpr int kThreadListLimit = 100;
// Counted in bytes of the body string, not characters; longer text is answered with 413.
constexpr std::size_t kMaxMessageBytes = 4000;

// Ids go out as strings, matching the id in the stored message notice; created_at is turned from
// milliseconds into ISO 8601.
json message_json(const MessageRow& m) {
  return {{"id", std::to_string(m.id)},          {"from", m.sender}, {"to", m.recipient}, {"body", m.body},
          {"created_at", iso8601(m.created_at)}, {"read", m.read}};
}

// The other party of a conversation from a field, or the 400 answer.
std::variant<std::string, HttpResponse> other_party(const json& b, std::initializer_list<const char*> keys) {
  // The first key present decides. A present but malformed value is a 400 even if a later key is
  // valid, e.g. {"threadWith": 5, "with": "bob"} fails on threadWith. With no key present, the
  // error names the first key.
  for (const char* key : keys) {
    if (!b.contains(key)) continue;
    if (!b[key].is_string()) return error_response(400, std::string(key) + " must be a handle");
    std::string handle = bare_handle(b[key].get<std::string>());
    if (!valid_handle(handle)) return error_response(400, std::string(key) + " must be a handle");
    return handle;
  }
  return error_response(400, std::string(*keys.begin()) + " is required");
}

}  // namespace

HttpResponse Api::messages_get(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  const std::string me = std::get<std::string>(who);
  // A `user` query may only restate the caller; naming anyone else is refused.
  if (auto it = request.query.find("user"); it != request.query.end() && bare_handle(it->second) != me) {
    return error_response(403, "only your own messages can be read");
  }
  const auto with = request.query.find("with");
  if (with == request.query.end()) {
    // Without `with`, the answer is the conversation list, each entry with its unread count and,
    // when found, its last message.
    auto threads = store_.threads(me, kThreadListLimit);
    if (!threads) return unavailable(threads.error());
    json list = json::array();
    for (const auto& t : *threads) {
      json item = {{"with", t.with}, {"unread", t.unread}};
      if (t.last) {
        item["last_message"] = {
            {"from", t.last->sender}, {"body", t.last->body}, {"created_at", iso8601(t.last->created_at)}};
      }
      list.push_back(std::move(item));
    }
    return json_response(200, json{{"threads", list}});
  }
  const std::string other = bare_handle(with->second);
  if (!valid_handle(other)) return error_response(400, "with must be a handle");
  // Up to kThreadLimit messages between the caller and `other`, in the order the store returns
  // them.
  auto messages = store_.thread(me, other, kThreadLimit);
  if (!messages) return unavailable(messages.error());
  json list = json::array();
  for (const auto& m : *messages) list.push_back(message_json(m));
  return json_response(200, json{{"with", other}, {"messages", list}});
}

HttpResponse Api::messages_send(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "messages can only be sent as yourself");
  }
  auto to = other_party(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const json* text = nullptr;
  // The text may come under body, text or message. The first key present is used even if it is not
  // a string, and the check below then rejects it.
  for (const char* key : {"body", "text", "message"}) {
    if (b.contains(key)) {
      text = &b[key];
      break;
    }
  }
  // Whitespace-only text counts as empty.
  if (!text || !text->is_string() ||
      text->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    return error_response(400, "body must be non-empty text");
  }
  if (text->get<std::string>().size() > kMaxMessageBytes) return error_response(413, "message is too long");
  const auto now = now_ms();
  // The sender's user row is ensured before the message is stored; the recipient is not checked
  // here.
  if (auto s = store_.ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  // Stored (with its notice) before it is acknowledged; only then announced.
  auto sent = store_.send_message(me, std::get<std::string>(to), text->get<std::string>(), now);
  if (!sent) return unavailable(sent.error());
  events_.publish(sent->second);
  return json_response(201, json{{"success", true}, {"message", message_json(sent->first)}});
}

HttpResponse Api::messages_read(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "only your own messages can be marked read");
  }
  // Either threadWith or with names the conversation whose incoming messages the caller has read.
  auto other = other_party(b, {"threadWith", "with"});
  if (auto* refusal = std::get_if<HttpResponse>(&other)) return *refusal;
  const std::string them = std::get<std::string>(other);
  auto marked = store_.mark_read(me, them, now_ms());
  if (!marked) return unavailable(marked.error());
  // A read notice goes to the other party only when something changed, so repeating the call on a
  // thread that is already read sends nothing. threadWith is the caller because that is how the
  // thread looks from the other side.
  if (*marked > 0) {
    auto e = events_.emit(them, "read",
                          json{{"from", me}, {"to", them}, {"threadWith", me}, {"count", *marked}}.dump());
    if (!e) return unavailable(e.error());
  }
  return json_response(200, json{{"success", true}, {"marked", *marked}});
}

HttpResponse Api::typing(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  if (names_someone_else(b, me, {"from", "username", "user", "handle"})) {
    return error_response(403, "typing notices can only be sent as yourself");
  }
  auto to = other_party(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const std::string them = std::get<std::string>(to);
  // Typing notices are not checked against any conversation or stored message; they go straight to
  // the named user's stream.
  auto e = events_.emit(them, "typing", json{{"from", me}, {"handle", me}, {"to", them}}.dump());
  if (!e) return unavailable(e.error());
  return json_response(200, json{{"success", true}});
}

}  // namespace quarn
