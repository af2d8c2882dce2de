// Call signalling between two pairing partners: the caller initiates, both sides post their SDP
// and ICE candidates and poll for the other side's; "reject" and "hangup" set the status the other
// side polls, and "share" tells the other side a screen share started or stopped. Only the call's two parties
// can touch it; calls expire with their signalling.
#include "service/src/routes/calls/calls.h"

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/calls/call_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {
namespace {

// SDP is limited to 60 KiB and a rebuilt candidate to 2048 bytes, both measured as string sizes.
constexpr std::size_t kMaxSdp = 60 * 1024;
constexpr std::size_t kMaxCandidate = 2048;

// A candidate in its standard JSON form, with nothing else carried along.
std::variant<std::string, HttpResponse> candidate_text(const json& b) {
  // The candidate is rebuilt from allowed keys only. `candidate` is required text. `sdpMid` and
  // `usernameFragment` must be text if given, and `sdpMLineIndex` must be an integer if given;
  // null counts as absent. Unknown keys are dropped, so they count neither toward the size nor
  // toward what the other side receives.
  if (!b.contains("candidate") || !b["candidate"].is_object())
    return error_response(400, "candidate must be an ICE candidate object");
  const json& c = b["candidate"];
  json out = json::object();
  if (!c.contains("candidate") || !c["candidate"].is_string())
    return error_response(400, "candidate.candidate must be text");
  out["candidate"] = c["candidate"];
  for (const char* key : {"sdpMid", "usernameFragment"}) {
    if (c.contains(key) && !c[key].is_null()) {
      if (!c[key].is_string()) return error_response(400, std::string("candidate.") + key + " must be text");
      out[key] = c[key];
    }
  }
  if (c.contains("sdpMLineIndex") && !c["sdpMLineIndex"].is_null()) {
    if (!c["sdpMLineIndex"].is_number_integer())
      return error_response(400, "candidate.sdpMLineIndex must be a number");
    out["sdpMLineIndex"] = c["sdpMLineIndex"];
  }
  // This dump is exactly what is stored, and what poll parses back.
  std::string text = out.dump();
  if (text.size() > kMaxCandidate) return error_response(413, "candidate is too large");
  return text;
}

// The emit result is discarded, so a failed notice never fails the request that caused it.
void announce_end(Deps& deps, const std::string& to, const std::string& call_id, const std::string& by,
                  const char* reason) {
  (void)deps.events.emit(to, "call_ended",
                         json{{"callId", call_id}, {"from", by}, {"reason", reason}}.dump());
}

HttpResponse initiate(Deps& deps, const Call& call) {
  auto to = handle_field(call.body, {"to"});
  if (auto* refusal = std::get_if<HttpResponse>(&to)) return *refusal;
  const std::string callee = std::get<std::string>(to);
  if (callee == call.me) return error_response(400, "you cannot call yourself");
  if (call.body.contains("video") && !call.body["video"].is_boolean())
    return error_response(400, "video must be true or false");
  auto partner = PairingStore(deps.db).partner_of(call.me);
  if (!partner) return unavailable(partner.error());
  // Blocked either way counts as not paired, whatever a pairing made meanwhile says.
  auto blocked = BlockStore(deps.db).between(call.me, callee);
  if (!blocked) return unavailable(blocked.error());
  // The same 403 is given whether the caller is unpaired, paired with someone else, or blocked, so
  // the reply does not reveal which.
  if (!*partner || **partner != callee || *blocked) {
    return json_response(
        403, json{{"success", false}, {"error", "Couldn't reach @" + callee + ": pair with them to call."}});
  }
  const auto now = now_ms();
  CallStore calls(deps.db);
  // A new call replaces the caller's calls still ringing: their callees are told they were cancelled.
  auto replaced = calls.end_ringing_from(call.me, now);
  if (!replaced) return unavailable(replaced.error());
  for (const auto& c : *replaced) announce_end(deps, c.callee, c.id, call.me, "cancelled");
  // The id is "call_" plus random_hex(16). signal rejects callIds over 64 characters.
  CallRow row{"call_" + random_hex(16), call.me, callee, "ringing", std::nullopt, std::nullopt, now};
  if (auto s = calls.create(row); !s) return unavailable(s.error());
  json notice = {{"callId", row.id}, {"from", call.me}};
  // `video` was already checked to be a boolean, and is copied only when the body has it.
  if (call.body.contains("video")) notice["video"] = call.body["video"];
  notice["at"] = iso8601(now);
  (void)deps.events.emit(callee, "call", notice.dump());
  return json_response(200, json{{"success", true}, {"callId", row.id}});
}

HttpResponse signal(Deps& deps, const Call& call) {
  const json& b = call.body;
  // This runs before actions are dispatched, so initiate is checked too.
  if (names_someone_else(b, call.me, {"from", "handle"})) {
    return error_response(403, "you can only signal as yourself");
  }
  const std::string action = b.value("action", "");
  if (action == "initiate") return initiate(deps, call);
  if (!b.contains("callId") || !b["callId"].is_string() || b["callId"].get<std::string>().size() > 64)
    return error_response(400, "callId is required");
  CallStore calls(deps.db);
  auto found = calls.find(b["callId"].get<std::string>());
  if (!found) return unavailable(found.error());
  if (!*found) return error_response(404, "no such call");
  const CallRow& c = **found;
  const bool is_caller = c.caller == call.me, is_callee = c.callee == call.me;
  if (!is_caller && !is_callee) return error_response(403, "this call is between two other people");
  const auto now = now_ms();
  // An expired ringing row reads as ended here even before cleanup updates it.
  const std::string status = effective_status(c, now);
  const std::string other = is_caller ? c.callee : c.caller;

  // Poll is answered even for a call that is over, since it comes before the 409 check. It returns
  // only the other side's candidates and skips any stored text that fails to parse.
  if (action == "poll") {
    json remote = json::array();
    auto rows = calls.candidates_from(c.id, other);
    if (!rows) return unavailable(rows.error());
    for (const auto& r : *rows) {
      auto parsed = json::parse(r[0].value_or("{}"), nullptr, false);
      if (!parsed.is_discarded()) remote.push_back(std::move(parsed));
    }
    json answer = {{"success", true}, {"status", status}, {"remote_candidates", remote}};
    answer["offer_sdp"] = c.offer ? json(*c.offer) : json(nullptr);
    answer["answer_sdp"] = c.answer ? json(*c.answer) : json(nullptr);
    return json_response(200, answer);
  }
  // Both are handled before the over check, so repeating them on a finished call still answers
  // success without ending anything.
  if (action == "hangup" || action == "reject") {
    if (action == "reject" && !is_callee) return error_response(403, "only the person called can decline");
    if (status == "ringing" || status == "answered") {
      // Mapping: reject gives declined. The caller hanging up while the call rings gives
      // cancelled. Anything else gives hangup; for example, the callee hanging up a ringing call
      // is a hangup.
      const CallEnd reason = action == "reject"                 ? CallEnd::declined
                             : is_caller && status == "ringing" ? CallEnd::cancelled
                                                                : CallEnd::hangup;
      if (auto s = end_call(deps, c.id, call.me, other, reason); !s) return unavailable(s.error());
    }
    return json_response(200, json{{"success", true}});
  }
  // From here on, only a ringing or answered call goes further.
  if (status == "ended" || status == "rejected") return error_response(409, "this call is over");
  if (action == "offer" || action == "answer") {
    // An offer must come from the caller, and an answer must not.
    if ((action == "offer") != is_caller) {
      return error_response(403, action == "offer" ? "only the caller sends the offer"
                                                   : "only the person called sends the answer");
    }
    if (!b.contains("sdp") || !b["sdp"].is_string() || b["sdp"].get<std::string>().empty())
      return error_response(400, "sdp must be text");
    if (b["sdp"].get<std::string>().size() > kMaxSdp) return error_response(413, "sdp is too large");
    // The status read above may be stale by now. The update's own status check decides whether the
    // reply is 409.
    auto posted = calls.post_sdp(c.id, action == "answer", b["sdp"].get<std::string>(), now);
    if (!posted) return unavailable(posted.error());
    if (!*posted) return error_response(409, "this call is over");
    // The caller reads the answer at once rather than at its next poll: connecting starts now.
    if (action == "answer")
      (void)deps.events.emit(c.caller, "call_answered", json{{"callId", c.id}, {"from", call.me}}.dump());
    return json_response(200, json{{"success", true}});
  }
  if (action == "share") {
    // Only an answered call has a screen to share: the other side hears at once that it started or
    // stopped, and opens or closes its viewer. The media go peer to peer, as the call's do.
    if (status != "answered") return error_response(409, "a screen can be shared once the call is answered");
    if (!b.contains("sharing") || !b["sharing"].is_boolean())
      return error_response(400, "sharing must be true or false");
    (void)deps.events.emit(other, "call_share",
                           json{{"callId", c.id}, {"from", call.me}, {"sharing", b["sharing"]}}.dump());
    return json_response(200, json{{"success", true}});
  }
  if (action == "candidate") {
    // The candidate is stored under call.me as sender. The other side's poll reads it with
    // candidates_from(c.id, other).
    auto text = candidate_text(b);
    if (auto* refusal = std::get_if<HttpResponse>(&text)) return *refusal;
    auto added = calls.add_candidate(c.id, call.me, std::get<std::string>(text));
    if (!added) return unavailable(added.error());
    if (!*added) return error_response(429, "too many candidates for this call");
    return json_response(200, json{{"success", true}});
  }
  return error_response(400,
                        "action must be initiate, offer, answer, candidate, share, poll, reject or hangup");
}

HttpResponse incoming(Deps& deps, const Call& call) {
  // An empty handle is taken as the caller's own.
  if (!call.query("handle").empty() && bare_handle(call.query("handle")) != call.me) {
    return error_response(403, "only your own calls can be read");
  }
  // Rings older than kRingFor are not offered, even if cleanup has not ended them yet.
  auto ringing = CallStore(deps.db).ringing_for(call.me, now_ms() - kRingFor);
  if (!ringing) return unavailable(ringing.error());
  if (!*ringing) return json_response(200, json{{"success", true}, {"incoming", false}});
  return json_response(
      200,
      json{{"success", true}, {"incoming", true}, {"callId", (*ringing)->id}, {"from", (*ringing)->caller}});
}

HttpResponse ice_servers(Deps& deps, const Call& call) {
  const Config& config = deps.config;
  json servers = json::array();
  for (const auto& url : config.stun_servers) servers.push_back({{"urls", url}});
  std::string source = "stun";
  // TURN is added only when both servers and a secret are configured; otherwise only STUN is
  // given.
  if (!config.turn_servers.empty() && !config.turn_secret.empty()) {
    // Time-limited credentials in the shared-secret form TURN servers check on their own.
    const std::int64_t expiry = now_ms() / 1000 + config.turn_ttl_seconds;
    const std::string username = std::to_string(expiry) + ":" + call.me;
    servers.push_back({{"urls", config.turn_servers},
                       {"username", username},
                       {"credential", hmac_sha1_base64(config.turn_secret, username)}});
    source = "stun+turn";
  }
  return json_response(200, json{{"success", true}, {"iceServers", servers}, {"source", source}});
}

kinlet::Status prune_calls(Deps& deps, std::int64_t now) {
  // kCallFor is kHour, so calls created more than two hours ago are removed, along with their
  // candidates.
  return CallStore(deps.db).prune(now - kCallFor - kHour);
}

// A call nobody answered in time is over for both sides, so no banner outlives its call. Its `from`
// is the caller: the call the banner shows.
kinlet::Status end_unanswered_calls(Deps& deps, std::int64_t now) {
  // ring_seconds is converted to milliseconds for the cutoff. Both parties are told, with the
  // caller as `from`.
  auto ended = CallStore(deps.db).end_unanswered(now - deps.config.ring_seconds * 1000, now);
  if (!ended) return kinlet::error(ended.error());
  for (const auto& c : *ended) {
    for (const auto& to : {c.caller, c.callee}) announce_end(deps, to, c.id, c.caller, "no_answer");
  }
  return {};
}

}  // namespace

kinlet::Status end_call(Deps& deps, const std::string& call_id, const std::string& by,
                        const std::string& other, CallEnd reason) {
  const bool declined = reason == CallEnd::declined;
  // A decline is stored as `rejected`, which effective_status keeps past kCallFor. Every other
  // reason is stored as `ended`.
  auto ended = CallStore(deps.db).end(call_id, declined ? "rejected" : "ended", now_ms());
  if (!ended) return kinlet::error(ended.error());
  // Whoever ended it first told the other side.
  if (!*ended) return {};
  announce_end(deps, other, call_id, by,
               declined                       ? "declined"
               : reason == CallEnd::cancelled ? "cancelled"
                                              : "hangup");
  return {};
}

kinlet::Status end_calls_between(Deps& deps, const std::string& by, const std::string& other) {
  // Only ringing calls are ended here. Both parties are told, with `by` as `from` and `cancelled`
  // as the reason.
  auto ended = CallStore(deps.db).end_ringing_between(by, other, now_ms());
  if (!ended) return kinlet::error(ended.error());
  for (const auto& c : *ended) {
    for (const auto& to : {c.caller, c.callee}) announce_end(deps, to, c.id, by, "cancelled");
  }
  return {};
}

void register_call_routes(RouteTable& table) {
  table.add({.method = "POST",
             .path = "/api/call/signal",
             .body = Body::json_object,
             .handler = signal,
             .write_family = "calls"});
  table.add({.method = "GET", .path = "/api/call/signal", .handler = incoming});
  table.add({.method = "GET", .path = "/api/call/ice-servers", .handler = ice_servers});
  // Cleanups are registered under a name with their function.
  table.add_cleanup({"calls", prune_calls});
  table.add_cleanup({"unanswered calls", end_unanswered_calls, true});
}

}  // namespace quarn
