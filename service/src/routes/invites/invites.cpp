// Invite codes and the invite page a share link opens.
#include "service/src/auth/accounts.h"
#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/invites/invite_store.h"

namespace quarn {
namespace {

// Each code goes out with a share link built from the service's public URL, so a client can show
// the link without knowing the host.
HttpResponse invites_mine(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  auto codes = InviteStore(deps.db).of(me);
  if (!codes) return unavailable(codes.error());
  json list = json::array();
  for (const auto& c : *codes) {
    list.push_back(
        {{"code", c.code}, {"status", c.status}, {"share_url", deps.public_url() + "/invite/" + c.code}});
  }
  return json_response(200, json{{"codes", list}});
}

HttpResponse invites_create(Deps& deps, const Call& call) {
  const std::string& me = call.me;
  // A body that names any other user in these fields is refused, rather than having that field
  // ignored.
  if (names_someone_else(call.body, me, {"handle", "username", "user", "from"})) {
    return error_response(403, "invites can only be made for yourself");
  }
  auto existing = InviteStore(deps.db).of(me);
  if (!existing) return unavailable(existing.error());
  // At most 50 codes per owner: a caller who already holds 50 gets 429 and no new code.
  if (existing->size() >= 50) return error_response(429, "invite limit reached");
  const std::string code = random_hex(5);
  const auto now = now_ms();
  // The caller's account is ensured before the code is stored; if either step fails the answer is
  // unavailable.
  if (auto s = Accounts(deps.db).ensure_user(me, std::nullopt, now); !s) return unavailable(s.error());
  if (auto s = InviteStore(deps.db).create(me, code, now); !s) return unavailable(s.error());
  return json_response(
      201,
      json{{"code", code}, {"status", "available"}, {"share_url", deps.public_url() + "/invite/" + code}});
}

HttpResponse invite_page(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  // The route matches only paths under /invite/, so everything after that prefix is the key,
  // whether a code or a handle.
  const std::string key = request.path.substr(std::string("/invite/").size());
  std::string inviter;
  auto owner = InviteStore(deps.db).owner(key);
  if (!owner) return unavailable(owner.error());
  // A stored code names its owner. Failing that, a key shaped like a handle is shown as the
  // inviter itself, so /invite/alice reads as an invite from alice with no lookup of that user.
  // Anything else gets 404.
  if (*owner) {
    inviter = **owner;
  } else if (valid_handle(key)) {
    inviter = key;
  } else {
    return error_response(404, "no such invite");
  }
  HttpResponse r;
  r.content_type = "text/html; charset=utf-8";
  // The inviter is HTML-escaped because it may come straight from the URL path.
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

}  // namespace

void register_invite_routes(RouteTable& table) {
  table.add({.method = "GET", .path = "/api/invites/my", .handler = invites_mine});
  table.add({.method = "POST", .path = "/api/invites", .body = Body::json_object, .handler = invites_create});
  // Only the invite page is opened to anyone; the two API routes set no access here.
  table.add({.method = "GET", .path = "/invite/:code", .access = Access::anyone, .handler = invite_page});
}

}  // namespace quarn
