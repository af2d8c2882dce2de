// Session handoffs: a user (through their agent's tools) passes their session's state to their
// pairing partner or to themselves; only the addressee may accept or decline it.
#include "service/src/routes/handoffs/handoffs.h"

#include "common/utf8.h"
#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/handoffs/handoff_store.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {
namespace {

constexpr std::size_t kMaxSummary = 500;
// Measured on the serialised JSON in bytes.
constexpr std::size_t kMaxContext = 16 * 1024;
// Cap on one sender's waiting handoffs to a recipient, enforced through room_for_one_more.
constexpr std::int64_t kMaxPendingPerSender = 50;

// A handoff as the list gives it (and its event carries it).
json listed_handoff(const std::string& id, const std::string& from, const std::string& summary,
                    std::int64_t created_at) {
  // Summaries cut mid-character before cuts kept characters whole are repaired, so one such row
  // cannot fail the whole list.
  return {{"handoffId", id},
          {"from", from},
          {"summary", kinlet::to_utf8_lossy(summary)},
          {"createdAt", iso8601(created_at)}};
}

HttpResponse create(Deps& deps, const Call& call) {
  const json& b = call.body;
  auto to = handle_field(b, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const std::string recipient = std::get<std::string>(to);
  // A handoff to oneself skips the partner and block checks.
  if (recipient != call.me) {
    auto partner = PairingStore(deps.db).partner_of(call.me);
    if (!partner) return unavailable(partner.error());
    auto blocked = BlockStore(deps.db).between(call.me, recipient);
    if (!blocked) return unavailable(blocked.error());
    // Both lookups run before one shared refusal, so the reply does not reveal whether the pairing
    // or a block caused it.
    if (!*partner || **partner != recipient || *blocked) {
      return error_response(403, "handoffs go to your pairing partner or to yourself");
    }
  }
  auto summary = text_field(b, "summary", kMaxSummary);
  if (auto* refusal = std::get_if<HttpResponse>(&summary)) return *refusal;
  json context = json::object();
  // An absent or null context is stored as an empty object.
  if (b.contains("context") && !b["context"].is_null()) {
    if (!b["context"].is_object()) return error_response(400, "context must be an object");
    context = b["context"];
    // Only files_touched has its type checked; other keys pass through unchanged.
    if (context.contains("files_touched") && !context["files_touched"].is_array())
      return error_response(400, "context.files_touched must be a list");
  }
  const std::string context_text = context.dump();
  if (context_text.size() > kMaxContext) return error_response(413, "context is too large");
  std::string text = std::get<std::optional<std::string>>(summary).value_or("");
  // With no summary given, context.summary is used, cut to kMaxSummary by utf8_prefix.
  if (text.empty() && context.contains("summary") && context["summary"].is_string())
    text = kinlet::utf8_prefix(context["summary"].get<std::string>(), kMaxSummary);
  HandoffStore handoffs(deps.db);
  auto waiting = handoffs.waiting_for(recipient, call.me);
  if (!waiting) return unavailable(waiting.error());
  if (!room_for_one_more(*waiting, recipient == call.me, kMaxPendingPerSender))
    return error_response(429, "too many handoffs are waiting");
  // hand_off runs only after the permission, size and quota checks above, since it makes none
  // itself.
  auto id = hand_off(deps, call.me, recipient, text, context);
  if (!id) return unavailable(id.error());
  return json_response(201, json{{"success", true}, {"handoffId", *id}});
}

HttpResponse settle(Deps& deps, const Call& call, bool accept) {
  const json& b = call.body;
  // Ids longer than 64 characters are refused before any database lookup.
  if (!b.contains("handoffId") || !b["handoffId"].is_string() ||
      b["handoffId"].get<std::string>().size() > 64)
    return error_response(400, "handoffId is required");
  const std::string id = b["handoffId"].get<std::string>();
  HandoffStore handoffs(deps.db);
  auto taken = handoffs.take(id, call.me);
  if (!taken) return unavailable(taken.error());
  // No row for this id and caller means the id is either someone else's (403) or unknown (404);
  // exists tells which.
  if (!*taken) {
    auto known = handoffs.exists(id);
    if (!known) return unavailable(known.error());
    if (*known) return error_response(403, "this handoff is addressed to someone else");
    return error_response(404, "no such handoff");
  }
  // Declining only deletes the handoff; accepting also returns its sender and context.
  if (!accept) return json_response(200, json{{"success", true}});
  auto context = json::parse((*taken)->second, nullptr, false);
  // Stored context that does not parse is answered as an empty object.
  if (context.is_discarded()) context = json::object();
  return json_response(200, json{{"success", true}, {"from", (*taken)->first}, {"context", context}});
}

HttpResponse change(Deps& deps, const Call& call) {
  // Checked once here, before any action is dispatched.
  if (names_someone_else(call.body, call.me, {"handle", "from"})) {
    return error_response(403, "handoffs can only be handled as yourself");
  }
  const std::string action = call.body.value("action", "");
  if (action == "create") return create(deps, call);
  if (action == "accept") return settle(deps, call, true);
  if (action == "decline") return settle(deps, call, false);
  return error_response(400, "action must be create, accept or decline");
}

HttpResponse list(Deps& deps, const Call& call) {
  // The handle query is optional, but when given it must name the caller.
  if (!call.query("handle").empty() && bare_handle(call.query("handle")) != call.me) {
    return error_response(403, "only your own handoffs can be read");
  }
  auto rows = HandoffStore(deps.db).of(call.me);
  if (!rows) return unavailable(rows.error());
  json pending = json::array();
  for (const auto& r : *rows)
    pending.push_back(listed_handoff(r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), int_of(r[3])));
  return json_response(200, json{{"pending", pending}});
}

kinlet::Status prune_handoffs(Deps& deps, std::int64_t now) {
  // Removes every handoff older than kHandoffKeptFor, whether or not its addressee ever saw it.
  return HandoffStore(deps.db).prune(now - kHandoffKeptFor);
}

}  // namespace

// Stores the handoff under a fresh "hof_"-prefixed random id and then pushes it to the addressee.
// The event result is ignored because the stored row still shows up in their list. Callers must do
// their own permission and quota checks.
kinlet::Result<std::string> hand_off(Deps& deps, const std::string& from, const std::string& to,
                                     const std::string& summary, const json& context) {
  const std::string id = "hof_" + random_hex(12);
  const auto now = now_ms();
  if (auto s = HandoffStore(deps.db).add(id, from, to, summary, context.dump(), now); !s)
    return kinlet::error(s.error());
  (void)deps.events.emit(to, "handoff", listed_handoff(id, from, summary, now).dump());
  return id;
}

void register_handoff_routes(RouteTable& table) {
  // The single POST route serves create, accept and decline, chosen by the body's action.
  table.add({.method = "POST",
             .path = "/api/session/handoff",
             .body = Body::json_object,
             .handler = change,
             .write_family = "handoffs"});
  table.add({.method = "GET", .path = "/api/session/handoff", .handler = list});
  table.add_cleanup({"handoffs", prune_handoffs});
}

}  // namespace quarn
