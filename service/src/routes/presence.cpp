// Presence, agent sessions, suggestions and invites.
#include "service/src/api.h"
#include "service/src/api_json.h"
#include "service/src/clock.h"
#include "service/src/crypto.h"

namespace quarn {
namespace {

// Upper limit for clientMetadata, 16 × 1024 = 16384 bytes. It is measured on the JSON text that
// dump() produces, not on the bytes the client sent.
constexpr std::size_t kMaxMetadataBytes = 16 * 1024;

// Declares `var` in the enclosing scope. When text_field refuses the field, the macro returns that
// refusal from the enclosing handler, so it only works inside functions that return HttpResponse.
// Each use declares a new name, so a name can be taken once per scope.
#define QUARN_TAKE_TEXT(var, body, key, max)                                \
  std::optional<std::string> var;                                           \
  {                                                                         \
    auto field = text_field(body, key, max);                                \
    if (auto* refusal = std::get_if<HttpResponse>(&field)) return *refusal; \
    var = std::get<std::optional<std::string>>(field);                      \
  }

// A session id has 1 to 100 characters, each alphanumeric or one of - _ . : /. For example,
// "laptop:repo/main" passes, while "" and "a b" fail.
bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    // The cast to unsigned char keeps bytes of 0x80 and above from reaching std::isalnum as
    // negative values, which the standard leaves undefined.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':' &&
        c != '/') {
      return false;
    }
  }
  return true;
}

}  // namespace

// Any caller that passes caller() gets the presence cache's current body unchanged. A failed read
// of the cache becomes an unavailable response.
HttpResponse Api::presence_list(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  auto body = presence_.current();
  if (!body) return unavailable(body.error());
  HttpResponse r;
  r.shared_body = std::move(*body);
  return r;
}

// Writes or replaces the caller's own presence row. Steps run in order: identity check, field
// validation, metadata validation, then the user row and presence row, and only after both succeed
// the cache invalidation and change notice.
HttpResponse Api::presence_publish(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  // If any of these keys names someone other than the caller, the request is refused with 403.
  if (names_someone_else(b, me, {"username", "handle", "user", "from"})) {
    return error_response(403, "presence can only be published for yourself");
  }
  PresenceRow row;
  row.handle = me;
  {
    // Each field can end the request early with text_field's refusal, using the maximum length
    // given here.
    QUARN_TAKE_TEXT(working_on, b, "workingOn", 280);
    QUARN_TAKE_TEXT(project, b, "project", 200);
    QUARN_TAKE_TEXT(mood, b, "mood", 60);
    QUARN_TAKE_TEXT(client_name, b, "clientName", 100);
    QUARN_TAKE_TEXT(client_version, b, "clientVersion", 40);
    QUARN_TAKE_TEXT(source, b, "source", 40);
    row.working_on = working_on;
    // An empty project or mood is stored as absent. Empty workingOn, clientName or clientVersion
    // values are kept as sent.
    row.project = project && !project->empty() ? project : std::nullopt;
    row.mood = mood && !mood->empty() ? mood : std::nullopt;
    row.client_name = client_name;
    row.client_version = client_version;
    // Stored as a one-element JSON array: source if given, else clientName, else "api". For
    // example, no source with clientName "cli" gives ["cli"], and neither gives ["api"].
    row.sources = json::array({source.value_or(client_name.value_or("api"))}).dump();
  }
  // A null clientMetadata counts as absent. Any other non-object value, such as an array or a
  // string, is refused.
  if (b.contains("clientMetadata") && !b["clientMetadata"].is_null()) {
    if (!b["clientMetadata"].is_object()) return error_response(400, "clientMetadata must be an object");
    row.metadata = b["clientMetadata"].dump();
    // The size check runs after serialization, so the limit applies to the compact dump. Objects
    // over 16384 bytes are refused before anything is stored.
    if (row.metadata->size() > kMaxMetadataBytes) return error_response(400, "clientMetadata is too large");
  }
  row.updated_at = now_ms();
  // ensure_user runs before upsert_presence, so a presence row is written only once its user row
  // has been ensured. Either failure answers unavailable.
  if (auto s = store_.ensure_user(me, std::nullopt, row.updated_at); !s) return unavailable(s.error());
  if (auto s = store_.upsert_presence(row); !s) return unavailable(s.error());
  // The cache is invalidated before the event is raised, so a read prompted by the event does not
  // get the old list.
  presence_.invalidate();
  events_.presence_changed();
  return json_response(200, json{{"success", true}});
}

HttpResponse Api::presence_v2_post(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  if (names_someone_else(b, me, {"username", "handle", "user", "from"})) {
    return error_response(403, "presence can only be changed for yourself");
  }
  // A missing action, or any value other than the string "offline", gives 400. The only change
  // this endpoint makes is deleting the caller's presence row.
  if (!b.contains("action") || b["action"] != "offline") return error_response(400, "unknown action");
  if (auto s = store_.delete_presence(me); !s) return unavailable(s.error());
  presence_.invalidate();
  events_.presence_changed();
  return json_response(200, json{{"success", true}});
}

HttpResponse Api::sessions_publish(const HttpRequest& request) {
  auto call = caller_and_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&call)) return *refusal;
  const auto& [me, b] = std::get<CallerBody>(call);
  // Here `handle` is the session's own identifier; `parent` names its owner.
  if (names_someone_else(b, me, {"parent", "username", "user", "from"})) {
    return error_response(403, "sessions can only be published for yourself");
  }
  // The session id comes from `handle`, which must be a string that passes valid_session_id.
  if (!b.contains("handle") || !b["handle"].is_string() ||
      !valid_session_id(b["handle"].get<std::string>())) {
    return error_response(400, "handle must name the session (letters, digits, - _ . : /)");
  }
  json record = json::object();
  // Each of these six keys is optional and limited to 280. A key the client left out stays out of
  // the record rather than being stored empty.
  for (const char* key : {"project", "model", "summary", "badge", "displayName", "updatedAt"}) {
    auto field = text_field(b, key, 280);
    if (auto* refusal = std::get_if<HttpResponse>(&field)) return *refusal;
    if (auto v = std::get<std::optional<std::string>>(field)) record[key] = *v;
  }
  if (b.contains("turnCount")) {
    // Only non-negative integers pass: 1.5, "3" and -1 are refused, and 0 is accepted.
    if (!b["turnCount"].is_number_integer() || b["turnCount"].get<long long>() < 0) {
      return error_response(400, "turnCount must be a whole number");
    }
    record["turnCount"] = b["turnCount"];
  }
  if (b.contains("guestEnabled")) {
    if (!b["guestEnabled"].is_boolean()) return error_response(400, "guestEnabled must be true or false");
    record["guestEnabled"] = b["guestEnabled"];
  }
  const auto now = now_ms();
  const std::string id = b["handle"].get<std::string>();
  // The owner's user row is ensured first. The session is stored under the caller as owner,
  // whatever `parent` said after the identity check.
  if (auto s = store_.ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  // A session id owned by someone else is left alone: the upsert only updates the owner's row.
  if (auto s = store_.upsert_session(SessionRow{id, me, record.dump(), now}); !s)
    return unavailable(s.error());
  presence_.invalidate();
  events_.presence_changed();
  return json_response(200, json{{"success", true}});
}

// The handle comes from the query string and follows the same id rules as publishing.
HttpResponse Api::sessions_delete(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  const auto it = request.query.find("handle");
  if (it == request.query.end() || !valid_session_id(it->second))
    return error_response(400, "handle is required");
  // The delete is scoped to the caller. delete_session yields a failure or a bool, and false means
  // no session with this id was owned by the caller.
  auto deleted = store_.delete_session(it->second, std::get<std::string>(who));
  if (!deleted) return unavailable(deleted.error());
  // Both a missing id and an id owned by someone else give the same 404.
  if (!*deleted) return error_response(404, "no such session of yours");
  presence_.invalidate();
  events_.presence_changed();
  return json_response(200, json{{"success", true}});
}

HttpResponse Api::suggestions(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  const std::string me = std::get<std::string>(who);
  // `handle` is optional. When given, it must reduce through bare_handle to the caller.
  if (auto it = request.query.find("handle"); it != request.query.end() && bare_handle(it->second) != me) {
    return error_response(403, "suggestions are only for yourself");
  }
  int limit = 5;
  if (auto it = request.query.find("limit"); it != request.query.end()) {
    // std::atoi returns 0 for text with no leading number, so "abc" is refused by the range check.
    // "7x" is read as 7 and accepted.
    limit = std::atoi(it->second.c_str());
    if (limit < 1 || limit > 20) return error_response(400, "limit must be 1 to 20");
  }
  auto found = presence_.suggestions(me, limit);
  if (!found) return unavailable(found.error());
  json list = json::array();
  for (const auto& s : *found)
    list.push_back({{"handle", s.handle}, {"online", s.online}, {"reasons", s.reasons}});
  return json_response(200, json{{"success", true}, {"suggestions", list}});
}

// Lists every invite of the caller, each with a share link built as public_url() + "/invite/" +
// code.
HttpResponse Api::invites_mine(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  const std::string me = std::get<std::string>(who);
  auto codes = store_.invites(me);
  if (!codes) return unavailable(codes.error());
  json list = json::array();
  for (const auto& c : *codes) {
    list.push_back(
        {{"code", c.code}, {"status", c.status}, {"share_url", public_url() + "/invite/" + c.code}});
  }
  return json_response(200, json{{"codes", list}});
}

// Creates one invite for the caller. The body is parsed only to reject keys naming another user.
HttpResponse Api::invites_create(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  const std::string me = std::get<std::string>(who);
  auto parsed = parse_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&parsed)) return *refusal;
  if (names_someone_else(std::get<json>(parsed), me, {"handle", "username", "user", "from"})) {
    return error_response(403, "invites can only be made for yourself");
  }
  auto existing = store_.invites(me);
  if (!existing) return unavailable(existing.error());
  // The limit counts all of the caller's invites, whatever their status, so a caller with 50 codes
  // gets 429.
  if (existing->size() >= 50) return error_response(429, "invite limit reached");
  const std::string code = random_hex(5);
  const auto now = now_ms();
  if (auto s = store_.ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  // The user row is ensured before the invite is created, matching the order used for presence.
  if (auto s = store_.create_invite(me, code, now); !s) return unavailable(s.error());
  return json_response(
      201, json{{"code", code}, {"status", "available"}, {"share_url", public_url() + "/invite/" + code}});
}

// Serves an HTML page naming the inviter. A known invite code names its owner. Otherwise a key
// that is itself a valid handle is taken as the inviter, so /invite/alice names alice when no code
// "alice" exists. Anything else gives 404.
HttpResponse Api::invite_page(const HttpRequest& request) {
  // substr needs the path to be at least as long as "/invite/". A shorter path would make substr
  // throw std::out_of_range.
  const std::string key = request.path.substr(std::string("/invite/").size());
  std::string inviter;
  auto owner = store_.invite_owner(key);
  // invite_owner yields a failure or an optional owner. Failure answers unavailable, and an empty
  // optional means the key is no invite code.
  if (!owner) return unavailable(owner.error());
  if (*owner) {
    inviter = **owner;
  } else if (valid_handle(key)) {
    inviter = key;
  } else {
    return error_response(404, "no such invite");
  }
  HttpResponse r;
  r.content_type = "text/html; charset=utf-8";
  // The inviter goes through html_escape before being placed in the page text.
  r.body =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Join /quarn</title><style>body{font-family:"
      "ui-monospace,monospace;background:#0a0a0a;color:#ddd;display:flex;justify-content:center;align-items:"
      "center;"
      "height:100vh;margin:0}a{color:#6B8FFF}</style></head><body><div><h1>/quarn</h1><p>@" +
      html_escape(inviter) +
      " invites you to build with them on /quarn.</p><p>Install Quarn Kinlet and sign in with GitHub to see "
      "who is "
      "building what.</p></div></body></html>";
  return r;
}

}  // namespace quarn
