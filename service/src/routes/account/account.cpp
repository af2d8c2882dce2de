// The caller's own account: who may see them in the presence list (enforced here, whichever of their
// clients publishes), a copy of everything the service holds about them, and deleting it all.
#include <algorithm>
#include <cmath>

#include "service/src/auth/identity.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/account/account_erasure.h"
#include "service/src/routes/account/account_export.h"
#include "service/src/routes/account/privacy_store.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/presence/presence_board.h"
#include "service/src/routes/watch/watch_store.h"

namespace quarn {
namespace {

json privacy_json(const Privacy& p, std::int64_t now) {
  return {{"invisible", p.invisible},
          {"pausedUntil", p.paused_until > now ? json(p.paused_until) : json(nullptr)}};
}

HttpResponse privacy_get(Deps& deps, const Call& call) {
  auto privacy = PrivacyStore(deps.db).of(call.me);
  if (!privacy) return unavailable(privacy.error());
  return json_response(200, privacy_json(privacy->value_or(Privacy{}), now_ms()));
}

// Either field may be left out (kept as it is). A pause that ends in the past (or null) is none; one
// further ahead than kMaxPause ends then.
HttpResponse privacy_put(Deps& deps, const Call& call) {
  const json& b = call.body;
  const auto now = now_ms();
  auto stored = PrivacyStore(deps.db).of(call.me);
  if (!stored) return unavailable(stored.error());
  const Privacy before = stored->value_or(Privacy{});
  Privacy next = before;
  if (b.contains("invisible")) {
    if (!b["invisible"].is_boolean()) return error_response(400, "invisible must be true or false");
    next.invisible = b["invisible"].get<bool>();
  }
  if (b.contains("pausedUntil")) {
    const json& until = b["pausedUntil"];
    if (!until.is_null() && (!until.is_number() || !std::isfinite(until.get<double>())))
      return error_response(400, "pausedUntil must be a time in milliseconds since the epoch, or null");
    const double asked = until.is_null() ? 0.0 : until.get<double>();
    next.paused_until = asked <= static_cast<double>(now)
                            ? 0
                            : std::min(static_cast<std::int64_t>(std::min(asked, 9.0e15)), now + kMaxPause);
  }
  if (!(next == before)) {
    if (auto s = PrivacyStore(deps.db).set(call.me, next); !s) return unavailable(s.error());
    deps.presence_changed(user_presence_change(call.me));
  }
  return json_response(200, privacy_json(next, now));
}

// Built here, on a worker: see export_account for how a large history is read.
HttpResponse account_export(Deps& deps, const Call& call) {
  auto document = export_account(deps.db, call.me, now_ms());
  if (!document) return unavailable(document.error());
  HttpResponse answer;
  answer.body = std::move(*document);
  // The handle is a handle (letters, digits, dashes): nothing in it can break out of the quotes.
  answer.headers.emplace_back("Content-Disposition",
                              "attachment; filename=\"quarn-" + call.me + "-export.json\"");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// Deleting is for good: the caller types their own handle to say so.
HttpResponse account_delete(Deps& deps, const Call& call) {
  const json& b = call.body;
  if (!b.contains("confirm") || !b["confirm"].is_string() ||
      bare_handle(b["confirm"].get<std::string>()) != call.me)
    return error_response(400, "type your handle to confirm");
  auto erased = erase_account(deps.db, call.me, now_ms());
  if (!erased) return unavailable(erased.error());
  for (const auto& e : erased->notices) deps.events.publish(e);
  for (const auto& room : erased->rooms) {
    deps.events.bus().publish(room_channel(room), encode_event(EventRow{0, room_channel(room), "end", "{}"}));
  }
  if (erased->blocks_changed) deps.presence_changed(std::string(kBlocksChange));
  deps.presence_changed(user_presence_change(call.me));
  // Signed out here at once and on every instance, where the same revocation closes their open
  // message streams.
  deps.identity.announce_user_gone(call.me);
  return json_response(200, json{{"deleted", true}});
}

}  // namespace

void register_account_routes(RouteTable& table) {
  table.add({.method = "GET", .path = "/api/account/privacy", .handler = privacy_get});
  table.add({.method = "PUT",
             .path = "/api/account/privacy",
             .body = Body::json_object,
             .handler = privacy_put,
             .write_family = "account"});
  table.add({.method = "POST",
             .path = "/api/account/delete",
             .body = Body::json_object,
             .handler = account_delete,
             .write_family = "account"});
  // Reading everything is costly: it counts against the same allowance.
  table.add(
      {.method = "GET", .path = "/api/account/export", .handler = account_export, .write_family = "account"});
}

}  // namespace quarn
