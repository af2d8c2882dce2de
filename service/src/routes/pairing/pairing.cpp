// Pairing: both sides must ask. A request waits for the other side; the second request pairs the
// two; either side's stop ends it for both. Both apps hear of each change on their message stream.
#include "service/src/routes/pairing/pairing.h"

#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"

namespace quarn {
namespace {

// Waiting pair requests older than this are deleted by the cleanup registered below.
constexpr std::int64_t kRequestsLast = kDay;

// Tells a user's app that their pairing changed (stored, so a reconnecting stream replays it).
void announce(Deps& deps, const std::string& to, const json& data) {
  // A failed notice is only logged, because the pairing change is already committed and the caller
  // still gets its answer.
  if (auto e = deps.events.emit(to, "pair", data.dump()); !e) {
    std::fprintf(stderr, "[pair] notice to %s not sent: %s\n", to.c_str(), e.error().c_str());
  }
}

// Ends `me`'s pairing (for both) and withdraws their waiting request; both sides are told.
kinlet::Status stop_pairing(Deps& deps, const std::string& me) {
  // The store change runs first; notices go out only once it has succeeded.
  auto stopped = PairingStore(deps.db).stop(me);
  if (!stopped) return kinlet::error(stopped.error());
  // Both sides of an ended pairing get the same `ended` notice, the caller included, so the
  // caller's own app hears of it too.
  if (stopped->partner) {
    const json ended = {{"paired", false}, {"ended", true}, {"from", me}};
    announce(deps, *stopped->partner, ended);
    announce(deps, me, ended);
  }
  // The one asked by a withdrawn request gets `cancelled`; nobody is told when the caller had
  // neither a partner nor a request.
  if (stopped->asked) announce(deps, *stopped->asked, {{"paired", false}, {"cancelled", true}, {"from", me}});
  return {};
}

HttpResponse pair_status(Deps& deps, const Call& call) {
  // An empty `handle` means the caller; any other value must name them after `bare_handle`.
  if (!call.query("handle").empty() && bare_handle(call.query("handle")) != call.me) {
    return error_response(403, "only your own pairing can be read");
  }
  PairingStore pairs(deps.db);
  auto partner = pairs.partner_of(call.me);
  if (!partner) return unavailable(partner.error());
  json answer;
  // `pendingWith` is looked up only when there is no partner, so an answer never shows both.
  if (*partner) {
    answer = {{"paired", true}, {"partner", **partner}};
  } else {
    auto pending = pairs.pending_of(call.me);
    if (!pending) return unavailable(pending.error());
    answer = {{"paired", false}};
    if (*pending) answer["pendingWith"] = **pending;
  }
  // Requests waiting for the caller are listed in every answer, paired or not.
  auto waiting = pairs.requests_to(call.me);
  if (!waiting) return unavailable(waiting.error());
  json requests = json::array();
  for (const auto& r : *waiting)
    requests.push_back({{"from", r.from}, {"mode", r.mode}, {"at", iso8601(r.at)}});
  answer["requests"] = std::move(requests);
  return json_response(200, answer);
}

HttpResponse pair_start(Deps& deps, const Call& call, const std::string& them) {
  // `mode` defaults to "coding"; a given one must be a non-empty string of at most 40 bytes.
  std::string mode = "coding";
  if (call.body.contains("mode")) {
    if (!call.body["mode"].is_string() || call.body["mode"].get<std::string>().empty() ||
        call.body["mode"].get<std::string>().size() > 40) {
      return error_response(400, "mode must be a short text");
    }
    mode = call.body["mode"].get<std::string>();
  }
  // Checked after `mode`, so a bad mode is reported first, even when the caller names themselves.
  if (them == call.me) return error_response(400, "you cannot pair with yourself");
  const HttpResponse asked =
      json_response(200, json{{"paired", false},
                              {"pending", true},
                              {"partner", them},
                              {"message", "Asked @" + them + " to pair. Waiting for them to pair back."}});
  // Between two people one of whom blocked the other the request goes nowhere, answered as one to
  // someone who never answers.
  auto blocked = BlockStore(deps.db).between(call.me, them);
  if (!blocked) return unavailable(blocked.error());
  if (*blocked) return asked;
  auto outcome = request_pairing(deps, call.me, them, mode);
  if (!outcome) return unavailable(outcome.error());
  switch (*outcome) {
    case PairOutcome::paired:
      return json_response(200, json{{"paired", true}, {"partner", them}, {"mode", mode}});
    case PairOutcome::pending:
      return asked;
    case PairOutcome::busy_me: {
      // Re-reads the partner for the message; if that read fails or finds none, the text says
      // "someone else".
      auto current = PairingStore(deps.db).partner_of(call.me);
      const std::string with = current && *current ? "@" + **current : "someone else";
      return json_response(
          409,
          json{{"paired", false}, {"message", "You are already pairing with " + with + ". Unpair first."}});
    }
    case PairOutcome::busy_them:
      return json_response(
          409, json{{"paired", false}, {"message", "@" + them + " is pairing with someone else right now."}});
  }
  // Reached only for a value outside the four listed cases.
  return error_response(500, "internal error");
}

HttpResponse pair_change(Deps& deps, const Call& call) {
  if (names_someone_else(call.body, call.me, {"handle", "from"})) {
    return error_response(403, "you can only pair as yourself");
  }
  // A missing `action` reads as empty text and falls through to the 400 at the end.
  const std::string action = call.body.value("action", "");
  if (action == "start") {
    auto them = handle_field(call.body, {"partner"});
    if (auto* refusal = std::get_if<HttpResponse>(&them)) return *refusal;
    return pair_start(deps, call, std::get<std::string>(them));
  }
  if (action == "stop") {
    // A stop succeeds even when there was nothing to end.
    if (auto s = stop_pairing(deps, call.me); !s) return unavailable(s.error());
    return json_response(200, json{{"paired", false}, {"success", true}});
  }
  if (action == "decline") {
    auto them = handle_field(call.body, {"partner"});
    if (auto* refusal = std::get_if<HttpResponse>(&them)) return *refusal;
    const std::string asker = std::get<std::string>(them);
    auto declined = PairingStore(deps.db).decline(call.me, asker);
    if (!declined) return unavailable(declined.error());
    // 404 when `asker` has no request to the caller, including one already withdrawn or pruned.
    if (!*declined) return error_response(404, "@" + asker + " is not waiting to pair with you");
    announce(deps, asker, {{"paired", false}, {"declined", true}, {"from", call.me}});
    return json_response(200, json{{"paired", false}, {"success", true}});
  }
  return error_response(400, "action must be start, stop or decline");
}

kinlet::Status prune_pair_requests(Deps& deps, std::int64_t now) {
  // Requests created more than `kDay` before `now` are removed; one created exactly at the cutoff
  // stays, since the store deletes strictly older rows.
  return PairingStore(deps.db).prune(now - kRequestsLast);
}

}  // namespace

kinlet::Result<PairOutcome> request_pairing(Deps& deps, const std::string& me, const std::string& them,
                                            const std::string& mode) {
  auto outcome = PairingStore(deps.db).start(me, them, mode, now_ms());
  if (!outcome) return outcome;
  // `paired` also comes back when the two were already paired, so both apps are told again.
  if (*outcome == PairOutcome::paired) {
    announce(deps, them, {{"paired", true}, {"partner", me}, {"from", me}});
    announce(deps, me, {{"paired", true}, {"partner", them}, {"from", me}});
  } else if (*outcome == PairOutcome::pending) {
    announce(deps, them, {{"paired", false}, {"request", true}, {"from", me}, {"mode", mode}});
  }
  return outcome;
}

kinlet::Status end_pairing_between(Deps& deps, const std::string& me, const std::string& them) {
  PairingStore pairs(deps.db);
  auto partner = pairs.partner_of(me);
  if (!partner) return kinlet::error(partner.error());
  auto pending = pairs.pending_of(me);
  if (!pending) return kinlet::error(pending.error());
  // An empty partner or request compares unequal to `them`, so the stop runs only when the
  // caller's pairing or request involves `them`, and then the partner is told as with any stop.
  if (*partner == them || *pending == them) {
    if (auto s = stop_pairing(deps, me); !s) return s;
  }
  // Runs whether or not the stop did, since `them`'s request to the caller is kept apart from the
  // caller's own state.
  auto declined = pairs.decline(me, them);
  if (!declined) return kinlet::error(declined.error());
  if (*declined) announce(deps, them, {{"paired", false}, {"declined", true}, {"from", me}});
  return {};
}

void register_pairing_routes(RouteTable& table) {
  table.add({.method = "GET", .path = "/api/pair", .handler = pair_status});
  table.add({.method = "POST",
             .path = "/api/pair",
             .body = Body::json_object,
             .handler = pair_change,
             .write_family = "pairing"});
  // Pruning of day-old requests is registered as a named cleanup.
  table.add_cleanup({"pair requests", prune_pair_requests});
}

}  // namespace quarn
