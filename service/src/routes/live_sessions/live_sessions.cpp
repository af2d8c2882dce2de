// Live session sharing: a user publishes their agent's latest turns; they and their pairing
// partner may read them, anyone else learns only that a session is shared.
#include "common/utf8.h"
#include "service/src/http/responses.h"
#include "service/src/routes/account/privacy_store.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/live_sessions/live_session_store.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {
namespace {

constexpr std::size_t kMaxTurns = 50;
constexpr std::size_t kMaxTurnText = 8000;

// A turn as the viewers need it: role, its text and an optional time; anything else is dropped.
std::variant<json, HttpResponse> clean_turn(const json& turn) {
  if (!turn.is_object()) return error_response(400, "each turn must be an object");
  json out = json::object();
  if (turn.contains("role")) {
    if (!turn["role"].is_string() || turn["role"].get<std::string>().size() > 20)
      return error_response(400, "a turn's role must be a short text");
    out["role"] = turn["role"];
  }
  for (const char* key : {"content", "text", "timestamp"}) {
    if (!turn.contains(key) || turn[key].is_null()) continue;
    if (!turn[key].is_string()) return error_response(400, std::string("a turn's ") + key + " must be text");
    std::string text = turn[key].get<std::string>();
    // Long turns are cut rather than refused: the share is a glimpse, and one huge tool output
    // must not stop the rest from showing.
    out[key] = kinlet::utf8_prefix(text, kMaxTurnText);
  }
  return out;
}

HttpResponse share(Deps& deps, const Call& call) {
  const json& b = call.body;
  if (names_someone_else(b, call.me, {"handle", "from"})) {
    return error_response(403, "you can only share your own session");
  }
  if (!b.contains("turns") || !b["turns"].is_array()) return error_response(400, "turns must be a list");
  json turns = json::array();
  // The newest turns are the ones worth keeping: the list is oldest first.
  const auto& sent = b["turns"];
  const std::size_t skip = sent.size() > kMaxTurns ? sent.size() - kMaxTurns : 0;
  for (std::size_t i = skip; i < sent.size(); ++i) {
    auto turn = clean_turn(sent[i]);
    if (auto* refusal = std::get_if<HttpResponse>(&turn)) return *refusal;
    turns.push_back(std::get<json>(std::move(turn)));
  }
  json record = {{"turns", std::move(turns)}};
  for (auto [key, max] : {std::pair{"project", 200}, std::pair{"model", 100}, std::pair{"summary", 280}}) {
    auto field = text_field(b, key, static_cast<std::size_t>(max));
    if (auto* refusal = std::get_if<HttpResponse>(&field)) return *refusal;
    if (auto v = std::get<std::optional<std::string>>(field); v && !v->empty()) record[key] = *v;
  }
  if (b.contains("guestEnabled") && !b["guestEnabled"].is_null()) {
    if (!b["guestEnabled"].is_boolean()) return error_response(400, "guestEnabled must be true or false");
    record["guestEnabled"] = b["guestEnabled"];
  } else {
    record["guestEnabled"] = false;
  }
  const auto now = now_ms();
  record["updatedAt"] = iso8601(now);
  if (auto s = LiveSessionStore(deps.db).put(call.me, record.dump(), now); !s) return unavailable(s.error());
  return json_response(200, json{{"success", true}});
}

HttpResponse read(Deps& deps, const Call& call) {
  const std::string target = bare_handle(call.query("handle"));
  if (!valid_handle(target)) return error_response(400, "handle is required");
  if (!call.query("viewer").empty() && bare_handle(call.query("viewer")) != call.me) {
    return error_response(403, "you can only watch as yourself");
  }
  // Someone blocked either way reads what they would of a user who shares nothing.
  const HttpResponse not_sharing = json_response(200, json{{"sharing", false}});
  if (target != call.me) {
    auto blocked = BlockStore(deps.db).between(call.me, target);
    if (!blocked) return unavailable(blocked.error());
    if (*blocked) return not_sharing;
    // Nor is the session of someone invisible or pausing readable, by their partner either.
    auto privacy = PrivacyStore(deps.db).of(target);
    if (!privacy) return unavailable(privacy.error());
    if (*privacy && (*privacy)->withholds_work(now_ms())) return not_sharing;
  }
  auto shared = LiveSessionStore(deps.db).current(target, now_ms());
  if (!shared) return unavailable(shared.error());
  if (!*shared) return not_sharing;
  if (target != call.me) {
    auto partner = PairingStore(deps.db).partner_of(target);
    if (!partner) return unavailable(partner.error());
    if (!*partner || **partner != call.me) {
      return json_response(200, json{{"sharing", true},
                                     {"restricted", true},
                                     {"message", "Pair with this user to watch their session."}});
    }
  }
  auto record = json::parse((*shared)->record, nullptr, false);
  if (record.is_discarded() || !record.is_object()) record = json::object();
  record["sharing"] = true;
  record["restricted"] = false;
  return json_response(200, record);
}

HttpResponse stop(Deps& deps, const Call& call) {
  if (!call.query("handle").empty() && bare_handle(call.query("handle")) != call.me) {
    return error_response(403, "you can only stop your own session");
  }
  if (auto s = LiveSessionStore(deps.db).remove(call.me); !s) return unavailable(s.error());
  return json_response(200, json{{"success", true}});
}

kinlet::Status prune_live_sessions(Deps& deps, std::int64_t now) {
  return LiveSessionStore(deps.db).prune(now - kLiveSessionFresh);
}

}  // namespace

void register_live_session_routes(RouteTable& table) {
  table.add({.method = "POST",
             .path = "/api/session/live",
             .body = Body::json_object,
             .handler = share,
             .write_family = "sessions"});
  table.add({.method = "GET", .path = "/api/session/live", .handler = read});
  table.add({.method = "DELETE", .path = "/api/session/live", .handler = stop, .write_family = "sessions"});
  table.add_cleanup({"live sessions", prune_live_sessions});
}

}  // namespace quarn
