// Presence, agent sessions and suggestions.
#include <algorithm>
#include <utility>
#include <variant>

#include "service/src/auth/accounts.h"
#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/presence/presence_answer.h"
#include "service/src/routes/presence/presence_filter.h"
#include "service/src/routes/presence/presence_store.h"
#include "service/src/routes/presence/presence_version.h"
#include "service/src/routes/presence/suggestions.h"

namespace quarn {
namespace {

// Limit on clientMetadata as serialized by dump(): 16384 bytes.
constexpr std::size_t kMaxMetadataBytes = 16 * 1024;

// Can only be used in a function returning HttpResponse, since a refused field returns from the
// enclosing function.
#define QUARN_TAKE_TEXT(var, body, key, max)                                \
  std::optional<std::string> var;                                           \
  {                                                                         \
    auto field = text_field(body, key, max);                                \
    if (auto* refusal = std::get_if<HttpResponse>(&field)) return *refusal; \
    var = std::get<std::optional<std::string>>(field);                      \
  }

// Accepts 1 to 100 characters, each alphanumeric or one of - _ . : /.
bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':' &&
        c != '/') {
      return false;
    }
  }
  return true;
}

// `?since=<version>` asks what changed since an earlier answer: none, the version, or a refusal.
std::variant<std::monostate, PresenceVersion, HttpResponse> since_of(const HttpRequest& request) {
  const auto it = request.query.find("since");
  if (it == request.query.end()) return std::monostate{};
  // Any value parse_version rejects gives 400 instead of being ignored.
  if (auto version = parse_version(it->second)) return *version;
  return error_response(400, "since must be a version from an earlier presence answer");
}

// Chooses among three answers. A viewer with anyone hidden from them gets a list built just for
// them. Otherwise a valid `since` gets the board's change list, and everyone else gets the shared
// full list. The block check comes first, so a blocked viewer never receives a shared list that
// may contain hidden rows.
HttpResponse presence_list(Deps& deps, const Call& call) {
  auto since = since_of(call.request);
  if (auto* refusal = std::get_if<HttpResponse>(&since)) return *refusal;
  auto hidden = deps.presence.blocks().hidden_from(call.me);
  if (!hidden) return unavailable(hidden.error());
  if (!(*hidden)->empty()) {
    // Someone involved in a block: the whole list without those hidden from them, built for them.
    auto body = deps.presence.current();
    if (!body) return unavailable(body.error());
    // Even with `since`, the filtered answer is built from the full current body, and
    // presence_without is told whether `since` was asked.
    const bool answers_since = std::holds_alternative<PresenceVersion>(since);
    return presence_answer(deps.presence, presence_without(**body, **hidden, answers_since), call.request,
                           PresenceAnswer::for_reader);
  }
  if (auto* version = std::get_if<PresenceVersion>(&since)) {
    auto answer = deps.presence.since(*version);
    if (!answer) return unavailable(answer.error());
    return presence_answer(deps.presence, std::move(*answer), call.request, PresenceAnswer::change_list);
  }
  auto body = deps.presence.current();
  if (!body) return unavailable(body.error());
  return presence_answer(deps.presence, std::move(*body), call.request);
}

HttpResponse presence_publish(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  // An empty request is a mistake, not a wish to blank one's presence.
  if (call.request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return error_response(400, "body must be a JSON object");
  }
  if (names_someone_else(b, me, {"username", "handle", "user", "from"})) {
    return error_response(403, "presence can only be published for yourself");
  }
  PresenceRow row;
  row.handle = me;
  {
    QUARN_TAKE_TEXT(working_on, b, "workingOn", 280);
    QUARN_TAKE_TEXT(project, b, "project", 200);
    QUARN_TAKE_TEXT(mood, b, "mood", 60);
    QUARN_TAKE_TEXT(client_name, b, "clientName", 100);
    QUARN_TAKE_TEXT(client_version, b, "clientVersion", 40);
    QUARN_TAKE_TEXT(source, b, "source", 40);
    row.working_on = working_on;
    row.project = project && !project->empty() ? project : std::nullopt;
    row.mood = mood && !mood->empty() ? mood : std::nullopt;
    row.client_name = client_name;
    row.client_version = client_version;
    // A one-element JSON array: source, else clientName, else "api".
    row.sources = json::array({source.value_or(client_name.value_or("api"))}).dump();
  }
  if (b.contains("clientMetadata") && !b["clientMetadata"].is_null()) {
    if (!b["clientMetadata"].is_object()) return error_response(400, "clientMetadata must be an object");
    row.metadata = b["clientMetadata"].dump();
    if (row.metadata->size() > kMaxMetadataBytes) return error_response(400, "clientMetadata is too large");
  }
  row.updated_at = now_ms();
  // The user row is ensured before the presence row is written. A failure at either step answers
  // unavailable and sends no change notice.
  if (auto s = Accounts(deps.db).ensure_user(me, std::nullopt, row.updated_at); !s)
    return unavailable(s.error());
  if (auto s = PresenceStore(deps.db).upsert(row); !s) return unavailable(s.error());
  // The notice names this user's presence change rather than invalidating sessions.
  deps.presence_changed(user_presence_change(me));
  return json_response(200, json{{"success", true}});
}

HttpResponse presence_v2_post(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  if (names_someone_else(b, me, {"username", "handle", "user", "from"})) {
    return error_response(403, "presence can only be changed for yourself");
  }
  // Only the string "offline" is accepted, and it removes the caller's presence row.
  if (!b.contains("action") || b["action"] != "offline") return error_response(400, "unknown action");
  if (auto s = PresenceStore(deps.db).remove(me); !s) return unavailable(s.error());
  deps.presence_changed(user_presence_change(me));
  return json_response(200, json{{"success", true}});
}

HttpResponse sessions_publish(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  const json& b = call.body;
  // Here `handle` is the session's own identifier; `parent` names its owner.
  if (names_someone_else(b, me, {"parent", "username", "user", "from"})) {
    return error_response(403, "sessions can only be published for yourself");
  }
  if (!b.contains("handle") || !b["handle"].is_string() ||
      !valid_session_id(b["handle"].get<std::string>())) {
    return error_response(400, "handle must name the session (letters, digits, - _ . : /)");
  }
  json record = json::object();
  for (const char* key : {"project", "model", "summary", "badge", "displayName", "updatedAt"}) {
    auto field = text_field(b, key, 280);
    if (auto* refusal = std::get_if<HttpResponse>(&field)) return *refusal;
    if (auto v = std::get<std::optional<std::string>>(field)) record[key] = *v;
  }
  if (b.contains("turnCount")) {
    if (!b["turnCount"].is_number_integer() || b["turnCount"].get<long long>() < 0) {
      return error_response(400, "turnCount must be a whole number");
    }
    // Stored as the original JSON number once it is known to be a non-negative integer.
    record["turnCount"] = b["turnCount"];
  }
  if (b.contains("guestEnabled")) {
    if (!b["guestEnabled"].is_boolean()) return error_response(400, "guestEnabled must be true or false");
    record["guestEnabled"] = b["guestEnabled"];
  }
  const auto now = now_ms();
  const std::string id = b["handle"].get<std::string>();
  if (auto s = Accounts(deps.db).ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  // A session id owned by someone else is left alone: the upsert only updates the owner's row.
  if (auto s = PresenceStore(deps.db).upsert_session(SessionRow{id, me, record.dump(), now}); !s)
    return unavailable(s.error());
  // Session changes all share the single kSessionsChange notice rather than one per user.
  deps.presence_changed(std::string(kSessionsChange));
  return json_response(200, json{{"success", true}});
}

HttpResponse sessions_delete(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const auto it = request.query.find("handle");
  if (it == request.query.end() || !valid_session_id(it->second))
    return error_response(400, "handle is required");
  auto deleted = PresenceStore(deps.db).delete_session(it->second, call.me);
  if (!deleted) return unavailable(deleted.error());
  // Either no such id or an id owned by another user. Both give the same 404.
  if (!*deleted) return error_response(404, "no such session of yours");
  deps.presence_changed(std::string(kSessionsChange));
  return json_response(200, json{{"success", true}});
}

HttpResponse suggestions(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const std::string& me = call.me;
  if (auto it = request.query.find("handle"); it != request.query.end() && bare_handle(it->second) != me) {
    return error_response(403, "suggestions are only for yourself");
  }
  int limit = 5;
  if (auto it = request.query.find("limit"); it != request.query.end()) {
    // parse_number is given the bounds 1 and 20. Any value it rejects gives 400.
    const auto n = parse_number(it->second, 1, 20);
    if (!n) return error_response(400, "limit must be 1 to 20");
    limit = static_cast<int>(*n);
  }
  auto hidden = deps.presence.blocks().hidden_from(me);
  if (!hidden) return unavailable(hidden.error());
  // Asked for enough more to fill the list after those hidden by blocks are left out.
  const auto asked = limit + static_cast<int>(std::min<std::size_t>((*hidden)->size(), 20));
  auto found = suggest_peers(PresenceStore(deps.db), me, asked);
  if (!found) return unavailable(found.error());
  json list = json::array();
  for (const auto& s : *found) {
    // Hidden peers are skipped before the limit check, so they never use up a place in the list.
    if ((*hidden)->contains(s.handle)) continue;
    // std::cmp_greater_equal compares the unsigned size with the int limit without sign
    // conversion.
    if (std::cmp_greater_equal(list.size(), limit)) break;
    list.push_back({{"handle", s.handle}, {"online", s.online}, {"reasons", s.reasons}});
  }
  return json_response(200, json{{"success", true}, {"suggestions", list}});
}

// Returning nullopt hands the request to presence_list. A refusal or an answer from the cache ends
// it here.
std::optional<HttpResponse> presence_cached(Deps& deps, const Call& call) {
  // Viewers involved in a block, and everyone while the blocks are being read again, are answered
  // by the worker pool.
  if (deps.presence.blocks().involved(call.me) != std::optional<bool>(false)) return std::nullopt;
  auto since = since_of(call.request);
  if (auto* refusal = std::get_if<HttpResponse>(&since)) return *refusal;
  if (auto* version = std::get_if<PresenceVersion>(&since)) {
    auto answer = deps.presence.cached_since(*version);
    // A miss in the board's cache falls back to presence_list instead of failing.
    if (!answer) return std::nullopt;
    return presence_answer(deps.presence, std::move(*answer), call.request, PresenceAnswer::change_list);
  }
  auto body = deps.presence.cached();
  if (!body) return std::nullopt;
  return presence_answer(deps.presence, std::move(*body), call.request);
}

kinlet::Status prune_presence(Deps& deps, std::int64_t now) {
  // Each cutoff counts back from `now`: kSessionFor for sessions, kListedFor for listed rows, and
  // kLeftKeptFor for how long removals are kept for `since` answers.
  return PresenceStore(deps.db).prune(now - kSessionFor, now - kListedFor, now - kLeftKeptFor, now);
}

}  // namespace

void register_presence_routes(RouteTable& table) {
  // The list is read far more than anything else: from the board's cache on the I/O thread when it
  // can be.
  table.add({.method = "GET",
             .path = "/api/v2/presence",
             .handler = presence_list,
             .cached = presence_cached,
             .served = Served::cache_first});
  // Write routes declare a JSON object body. The DELETE and suggestions routes take their input
  // from the query string only.
  table.add(
      {.method = "POST", .path = "/api/v2/presence", .body = Body::json_object, .handler = presence_v2_post});
  table.add(
      {.method = "POST", .path = "/api/presence", .body = Body::json_object, .handler = presence_publish});
  table.add(
      {.method = "POST", .path = "/api/sessions", .body = Body::json_object, .handler = sessions_publish});
  table.add({.method = "DELETE", .path = "/api/sessions", .handler = sessions_delete});
  table.add({.method = "GET", .path = "/api/suggestions", .handler = suggestions});
  // Registers prune_presence as the cleanup named "presence".
  table.add_cleanup({"presence", prune_presence});
}

}  // namespace quarn
