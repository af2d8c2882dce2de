// Guest messages: typed by a pairing partner into a shared session that accepts them, or by the
// user into their own agent (voice prompts). Nobody else can type into anyone's agent.
#include <algorithm>
#include <limits>

#include "common/utf8.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/guest/guest_store.h"
#include "service/src/routes/live_sessions/live_session_store.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {
namespace {

// Counted in UTF-8 characters by characters_of, not in bytes.
constexpr std::size_t kMaxCharacters = 4000;
// Cap on one sender's undelivered messages to a recipient, enforced through room_for_one_more.
constexpr std::int64_t kMaxPendingPerSender = 100;
// Caps both the rows one read returns and the ids one acknowledgement list may name.
constexpr std::size_t kReadLimit = 100;

std::size_t characters_of(const std::string& text) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so each encoded character counts
  // once: "é" is bytes 0xC3 0xA9 and counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// "12,13,20": the message ids named (at most a read's worth); anything else in the list names no
// message of anyone's and is passed over.
std::vector<std::int64_t> acknowledged_ids(const std::string& list) {
  std::vector<std::int64_t> ids;
  // Running while start equals the size lets the last item be parsed. Trace "12,,x,13": "12" is
  // kept, "" and "x" are skipped, and "13" is kept, giving [12, 13].
  for (std::size_t start = 0; start <= list.size() && ids.size() < kReadLimit;) {
    // When no comma is left, find answers npos, and min clamps it to the end so the final piece
    // runs to the end of the list.
    const auto comma = std::min(list.find(',', start), list.size());
    const auto id =
        parse_number(list.substr(start, comma - start), 1, std::numeric_limits<std::int64_t>::max());
    if (id) ids.push_back(*id);
    start = comma + 1;
  }
  return ids;
}

// Whether `me` may type into `to`'s agent: their own, or a partner's shared session with guests on.
std::variant<bool, HttpResponse> may_type_into(Deps& deps, const std::string& me, const std::string& to) {
  // Typing into one's own agent needs no partner, block or session check.
  if (to == me) return true;
  auto partner = PairingStore(deps.db).partner_of(me);
  if (!partner) return unavailable(partner.error());
  // Refused when the caller has no partner or is paired with someone other than the recipient.
  if (!*partner || **partner != to) return false;
  auto blocked = BlockStore(deps.db).between(me, to);
  if (!blocked) return unavailable(blocked.error());
  // A block between the two refuses typing even between current partners.
  if (*blocked) return false;
  auto shared = LiveSessionStore(deps.db).current(to, now_ms());
  if (!shared) return unavailable(shared.error());
  if (!*shared) return false;
  // Parsed without exceptions, so a malformed record is not an object and is refused; guestEnabled
  // must be literally true, not merely truthy.
  const auto record = json::parse((*shared)->record, nullptr, false);
  return record.is_object() && record.value("guestEnabled", false) == true;
}

HttpResponse send(Deps& deps, const Call& call) {
  const json& b = call.body;
  // A body naming another account in from or handle is refused, so a message is always sent as the
  // caller.
  if (names_someone_else(b, call.me, {"from", "handle"})) {
    return error_response(403, "guest messages can only be sent as yourself");
  }
  auto to = handle_field(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const std::string recipient = std::get<std::string>(to);
  // Whitespace-only text counts as empty.
  if (!b.contains("message") || !b["message"].is_string() ||
      b["message"].get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    return error_response(400, "message must be non-empty text");
  }
  const std::string message = b["message"].get<std::string>();
  if (characters_of(message) > kMaxCharacters) return error_response(413, "message is too long");
  auto allowed = may_type_into(deps, call.me, recipient);
  if (auto* refusal = std::get_if<HttpResponse>(&allowed)) return *refusal;
  if (!std::get<bool>(allowed)) {
    return error_response(403, "you can only type into your pairing partner's shared session");
  }
  GuestStore guests(deps.db);
  auto waiting = guests.waiting_for(recipient, call.me);
  if (!waiting) return unavailable(waiting.error());
  // The counts cover this sender and every sender other than the recipient. Whether the message is
  // to oneself is passed along for the quota to decide.
  if (!room_for_one_more(*waiting, recipient == call.me, kMaxPendingPerSender))
    return error_response(429, "too many guest messages are waiting");
  const auto now = now_ms();
  auto id = guests.add(call.me, recipient, message, now);
  if (!id) return unavailable(id.error());
  (void)deps.events.emit(
      recipient, "guest_message",
      json{{"id", std::to_string(*id)}, {"from", call.me}, {"message", message}, {"sentAt", iso8601(now)}}
          .dump());
  return json_response(201, json{{"success", true}, {"id", std::to_string(*id)}});
}

HttpResponse receive(Deps& deps, const Call& call) {
  // The handle query is optional, but when given it must name the caller.
  if (!call.query("handle").empty() && bare_handle(call.query("handle")) != call.me) {
    return error_response(403, "only your own guest messages can be read");
  }
  // "ack=true" marks what this read returns; "ack=<id>,<id>" marks exactly the messages the app has
  // shown, so one that arrived after its last read stays waiting.
  const std::string ack = call.query("ack");
  const bool ack_returned = ack == "true";
  GuestStore guests(deps.db);
  const auto now = now_ms();
  // Named ids are marked before the read, so a message the app has already shown is not returned
  // again. Any other non-empty value marks only the listed ids it parses.
  if (!ack.empty() && !ack_returned) {
    if (auto s = guests.deliver(call.me, acknowledged_ids(ack), now); !s) return unavailable(s.error());
  }
  // With ack=true, the returned rows are marked delivered in the same transaction that reads them.
  auto rows = guests.pending(call.me, ack_returned, now, static_cast<int>(kReadLimit));
  if (!rows) return unavailable(rows.error());
  json list = json::array();
  for (const auto& m : *rows) {
    list.push_back({{"id", std::to_string(m.id)},
                    {"from", m.sender},
                    {"message", kinlet::to_utf8_lossy(m.message)},
                    {"timestamp", iso8601(m.created_at)}});
  }
  return json_response(200, json{{"messages", list}});
}

kinlet::Status prune_guest_messages(Deps& deps, std::int64_t now) {
  // A message delivered more than a day ago is deleted. Any message created more than seven days
  // ago is deleted, whether or not it was delivered.
  return GuestStore(deps.db).prune(now - kDay, now - 7 * kDay);
}

}  // namespace

// The POST row's write_family uses the same name as the clean-up it registers.
void register_guest_routes(RouteTable& table) {
  table.add({.method = "POST",
             .path = "/api/session/guest",
             .body = Body::json_object,
             .handler = send,
             .write_family = "guest messages"});
  table.add({.method = "GET", .path = "/api/session/guest", .handler = receive});
  table.add_cleanup({"guest messages", prune_guest_messages});
}

}  // namespace quarn
