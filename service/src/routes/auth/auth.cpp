// Sign-in: GitHub's OAuth code flow, the development sign-in, the token exchange and sign-out.
// A token is only ever sent to a loopback callback address, and only minted against proof.
#include <cstdio>

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/account/account_erasure.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"

namespace quarn {
namespace {

// A signed sign-in state is accepted until ten minutes after auth_github made it.
constexpr std::int64_t kStateLifetime = 10 * kMinute;

// Each byte becomes two lowercase hex digits, high half first. For example, "/" (0x2F) gives "2f".
// The hex holds no dots, so the redirect can sit inside the dot-separated state.
std::string hex_of(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The inverse of hex_of. An odd length or any pair that sscanf cannot read as hex gives nullopt.
std::optional<std::string> text_of_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// no-store keeps a redirect that carries a token or an error out of caches.
HttpResponse redirect_to(const std::string& location) {
  HttpResponse r;
  r.status = 302;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", location);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// The callback address may already carry the app's `state` nonce; the answer's keys are added to it.
std::string with_query(const std::string& redirect, const std::string& query) {
  // For example, ".../callback?state=abc" plus "token=t" gives ".../callback?state=abc&token=t",
  // and ".../callback" gives ".../callback?token=t".
  return redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query;
}

HttpResponse callback_with_token(const std::string& redirect, const std::string& token,
                                 const std::string& handle) {
  // Both values are percent-encoded, so neither can add query keys of its own.
  return redirect_to(
      with_query(redirect, "token=" + percent_encode(token) + "&handle=" + percent_encode(handle)));
}

HttpResponse html(int status, const std::string& body) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = body;
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Declared ahead because dev_login_page uses it before its definition.
bool valid_loopback_callback(const std::string& url);

// The development sign-in page: a handle field posting to /api/auth/dev. A refused attempt comes back
// as the same page with the reason above the form (and without the form when the return address
// itself is refused, as there is nowhere to send the token then).
std::string dev_login_page(const std::string& redirect, const std::string& error = "",
                           const std::string& handle = "") {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>/quarn sign-in</title><style>"
      "body{font-family:ui-monospace,monospace;background:#0a0a0a;color:#ddd;display:flex;"
      "justify-content:center;align-items:center;height:100vh;margin:0}"
      "form,main{display:flex;flex-direction:column;gap:12px;width:260px}"
      "input,button{font:inherit;padding:8px;border-radius:6px;border:1px solid #2a2a2a;background:#111;"
      "color:#ddd}button{background:#6B8FFF;color:#fff;border:none}"
      "input:invalid:not(:placeholder-shown){border-color:#ef4444}"
      ".error{color:#ef4444;margin:0}</style></head><body><main><h1>/quarn</h1>";
  // The reason is HTML-escaped, as the handle and redirect are below, since all three come from
  // the request.
  if (!error.empty()) page += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
  if (valid_loopback_callback(redirect)) {
    // Browsers compile `pattern` with the v flag, where a bare "-" in a class is a syntax error that
    // silently drops the whole check: the dash is escaped.
    page +=
        "<form method=\"post\" action=\"/api/auth/dev\"><p>Development sign-in: choose a handle.</p>"
        "<input name=\"handle\" placeholder=\"handle\" pattern=\"[A-Za-z0-9][A-Za-z0-9\\-]{0,38}\" "
        "title=\"1-39 letters, digits or dashes, not starting with a dash\" required autofocus value=\"" +
        html_escape(handle) + "\"><input type=\"hidden\" name=\"redirect\" value=\"" + html_escape(redirect) +
        "\"><button type=\"submit\">Sign in</button></form>";
  }
  return page + "</main></body></html>";
}

// Only the app's loopback callback, optionally with the app's own `state` nonce, may receive a token.
bool valid_loopback_callback(const std::string& url) {
  // Only plain http on these two exact hosts passes. rfind(p, 0) tests whether the URL starts with
  // p.
  for (const char* prefix : {"http://localhost:", "http://127.0.0.1:"}) {
    const std::string p = prefix;
    if (url.rfind(p, 0) != 0) continue;
    // The port runs up to the first slash, and a URL with no path is refused.
    const auto slash = url.find('/', p.size());
    if (slash == std::string::npos) return false;
    const std::string port = url.substr(p.size(), slash - p.size());
    // One to five ASCII digits only, so stol cannot throw. The range check then refuses "0" and
    // "65536".
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    const long n = std::stol(port);
    if (n <= 0 || n > 65535) return false;
    const std::string rest = url.substr(slash);
    // The path must be exactly /callback, or /callback with a single state key and nothing after
    // it.
    if (rest == "/callback") return true;
    // The app binds each sign-in attempt to a nonce of its own; nothing else may ride along.
    const std::string with_state = "/callback?state=";
    if (rest.rfind(with_state, 0) != 0) return false;
    const std::string nonce = rest.substr(with_state.size());
    // For example, a 12-character nonce or one holding "&" is refused, so no second query key can
    // be smuggled in.
    if (nonce.size() < 16 || nonce.size() > 128) return false;
    for (char c : nonce) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    return true;
  }
  return false;
}

HttpResponse auth_github(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const auto it = request.query.find("redirect");
  const std::string redirect = it == request.query.end() ? "" : it->second;
  if (!valid_loopback_callback(redirect)) {
    return error_response(
        400, "redirect must be http://localhost:<port>/callback or http://127.0.0.1:<port>/callback");
  }
  // When the development sign-in is on, it is used even if GitHub is configured.
  if (deps.config.dev_login) return html(200, dev_login_page(redirect));
  if (!deps.config.github_configured()) return error_response(503, "sign-in is not configured");
  // state data is hex(redirect) "." expiry "." random nonce, signed with the service's HMAC key so
  // that the callback can trust the redirect without storing it.
  const std::string data =
      hex_of(redirect) + "." + std::to_string(now_ms() + kStateLifetime) + "." + random_hex(8);
  const std::string state = data + "." + hmac_sha256_hex(deps.state_secret, data);
  const std::string separator = deps.config.github_authorize_url.find('?') == std::string::npos ? "?" : "&";
  // The redirect_uri is this service's own callback. The app's address travels only inside the
  // signed state.
  return redirect_to(deps.config.github_authorize_url + separator +
                     "client_id=" + percent_encode(deps.config.github_client_id) +
                     "&redirect_uri=" + percent_encode(deps.public_url() + "/api/auth/github/callback") +
                     "&scope=read%3Auser&state=" + percent_encode(state));
}

HttpResponse auth_github_callback(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  auto param = [&](const char* key) {
    const auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
  };
  // state = hex(redirect) "." expiry "." nonce "." signature
  const std::string state = param("state");
  // The signature follows the last dot. The data before it is checked before any of it is parsed.
  const auto last_dot = state.rfind('.');
  if (last_dot == std::string::npos) return error_response(400, "bad state");
  const std::string data = state.substr(0, last_dot);
  // The comparison is constant-time, so its timing does not reveal how much of a guessed signature
  // matched.
  if (!equal_constant_time(state.substr(last_dot + 1), hmac_sha256_hex(deps.state_secret, data))) {
    return error_response(400, "bad state");
  }
  // The fields are split at the first two dots of the verified data. The nonce is everything after
  // the second dot.
  const auto first_dot = data.find('.');
  const auto second_dot = data.find('.', first_dot + 1);
  if (first_dot == std::string::npos || second_dot == std::string::npos)
    return error_response(400, "bad state");
  const auto redirect = text_of_hex(data.substr(0, first_dot));
  const long long expires = std::atoll(data.substr(first_dot + 1, second_dot - first_dot - 1).c_str());
  // The decoded redirect is checked again, so only an address that passes valid_loopback_callback
  // is ever redirected to.
  if (!redirect || !valid_loopback_callback(*redirect)) return error_response(400, "bad state");
  if (expires < now_ms()) return error_response(400, "sign-in took too long; please start again");
  // Each sign-in link returns once: a replayed return address gets nothing.
  auto fresh = deps.identity.accounts().use_sign_in_state(data.substr(second_dot + 1), expires);
  if (!fresh) return unavailable(fresh.error());
  if (!*fresh) return error_response(400, "this sign-in was already used; please start again");
  // Past this point the redirect is known good, so failures go back to the app as error=<reason>
  // rather than as a JSON error.
  auto fail = [&](const std::string& why) {
    return redirect_to(with_query(*redirect, "error=" + percent_encode(why)));
  };

  // The error that GitHub reports is passed on as it came, percent-encoded.
  if (!param("error").empty()) return fail(param("error"));
  const std::string code = param("code");
  if (code.empty()) return fail("missing_code");

  // The client secret is sent only in this server-to-server form body, never to the browser or the
  // app.
  const std::string form = "client_id=" + percent_encode(deps.config.github_client_id) +
                           "&client_secret=" + percent_encode(deps.config.github_client_secret) +
                           "&code=" + percent_encode(code) +
                           "&redirect_uri=" + percent_encode(deps.public_url() + "/api/auth/github/callback");
  auto exchanged = deps.fetch(
      "POST", deps.config.github_token_url,
      {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}}, form);
  // The status or transport error is logged here, and the app is told only exchange_failed.
  if (!exchanged || exchanged->status != 200) {
    std::fprintf(
        stderr, "[auth] GitHub code exchange failed: %s\n",
        exchanged ? ("status " + std::to_string(exchanged->status)).c_str() : exchanged.error().c_str());
    return fail("exchange_failed");
  }
  // The body is parsed without exceptions. GitHub's own error code is forwarded when it is a
  // string, and anything else becomes exchange_failed.
  const auto token_answer = json::parse(exchanged->body, nullptr, false);
  if (token_answer.is_discarded() || !token_answer.contains("access_token") ||
      !token_answer["access_token"].is_string()) {
    return fail(token_answer.is_object() && token_answer.contains("error") &&
                        token_answer["error"].is_string()
                    ? token_answer["error"].get<std::string>()
                    : "exchange_failed");
  }
  const std::string access = token_answer["access_token"].get<std::string>();
  auto user = deps.fetch("GET", deps.config.github_user_url,
                         {{"Authorization", "Bearer " + access},
                          {"Accept", "application/vnd.github+json"},
                          {"User-Agent", "quarn-service"}},
                         "");
  if (!user || user->status != 200) return fail("user_lookup_failed");
  const auto profile = json::parse(user->body, nullptr, false);
  // The GitHub login must also pass valid_handle, since it becomes the user's handle.
  if (profile.is_discarded() || !profile.contains("login") || !profile["login"].is_string() ||
      !valid_handle(profile["login"].get<std::string>())) {
    return fail("user_lookup_failed");
  }
  const std::string handle = profile["login"].get<std::string>();
  auto stand_in = is_stand_in(deps.db, handle);
  if (!stand_in) return fail("server_error");
  if (*stand_in) return fail("account_deleted");
  std::optional<std::string> name;
  // The name is passed only when GitHub gives a string. Otherwise the token is issued with no
  // name.
  if (profile.contains("name") && profile["name"].is_string()) name = profile["name"].get<std::string>();
  auto token = deps.identity.issue(handle, name);
  if (!token) {
    std::fprintf(stderr, "[auth] cannot issue a token: %s\n", token.error().c_str());
    return fail("server_error");
  }
  return callback_with_token(*redirect, *token, handle);
}

HttpResponse auth_dev(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  // Answers 404 when disabled, as if the route did not exist.
  if (!deps.config.dev_login) return error_response(404, "not found");
  std::string handle, redirect;
  // A body counts as JSON by its content type's prefix. Anything else is read as a URL-encoded
  // form.
  if (request.content_type.rfind("application/json", 0) == 0) {
    auto body = parse_body(request);
    if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
    const auto& b = std::get<json>(body);
    if (b.contains("handle") && b["handle"].is_string()) handle = b["handle"].get<std::string>();
    if (b.contains("redirect") && b["redirect"].is_string()) redirect = b["redirect"].get<std::string>();
  } else {
    const auto form = parse_query(request.body, true);
    if (auto it = form.find("handle"); it != form.end()) handle = it->second;
    if (auto it = form.find("redirect"); it != form.end()) redirect = it->second;
  }
  // Normalised by bare_handle before any check, and this normalised form is echoed back into the
  // page.
  handle = bare_handle(handle);
  // A person at the form reads the refusal as the same page; programs get JSON.
  const bool from_form = request.content_type.rfind("application/json", 0) != 0;
  auto refuse = [&](const std::string& why) {
    return from_form ? html(400, dev_login_page(redirect, why, handle)) : error_response(400, why);
  };
  // The redirect is checked first, so a bad address never gets a page with a form.
  if (!valid_loopback_callback(redirect)) {
    return refuse("redirect must be http://localhost:<port>/callback or http://127.0.0.1:<port>/callback");
  }
  if (!valid_handle(handle)) return refuse("handle must be 1-39 letters, digits or dashes");
  // A deleted account's stand-in names nobody and is never signed into.
  auto stand_in = is_stand_in(deps.db, handle);
  if (!stand_in) return unavailable(stand_in.error());
  if (*stand_in) return refuse("@" + handle + " is a deleted account");
  auto token = deps.identity.issue(handle, std::nullopt);
  if (!token) return unavailable(token.error());
  return callback_with_token(redirect, *token, handle);
}

HttpResponse kinlet_token(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const json& b = call.body;
  const std::string presented = bearer_of(request);
  if (presented.empty()) return error_response(401, "a token of this handle is required");
  // refresh_proof yields the presented token's handle, or nothing when the token is not accepted.
  // The handle in the body must then match it.
  auto proof = deps.identity.refresh_proof(presented);
  if (!proof) return unavailable(proof.error());
  if (!*proof) return error_response(401, "token not accepted");
  if (!b.contains("handle") || !b["handle"].is_string()) return error_response(400, "handle is required");
  if (bare_handle(b["handle"].get<std::string>()) != **proof)
    return error_response(403, "token belongs to someone else");
  // The exchange can still refuse the token, which gives 401 just as an unaccepted proof does.
  auto token = deps.identity.exchange(presented);
  if (!token) return unavailable(token.error());
  if (!*token) return error_response(401, "token not accepted");
  return json_response(200, json{{"token", **token}, {"handle", **proof}});
}

HttpResponse logout(Deps& deps, const Call& call) {
  // Sign-out is everywhere only when the body's everywhere key is true. An absent key means this
  // token alone.
  const bool everywhere = call.body.is_object() && call.body.value("everywhere", false) == true;
  if (auto s = deps.identity.revoke(bearer_of(call.request), everywhere); !s) return unavailable(s.error());
  return json_response(200, json{{"success", true}});
}

}  // namespace

void register_auth_routes(RouteTable& table) {
  // The three sign-in routes take anyone, since the caller has no token yet.
  table.add({.method = "GET", .path = "/api/auth/github", .access = Access::anyone, .handler = auth_github});
  table.add({.method = "GET",
             .path = "/api/auth/github/callback",
             .access = Access::anyone,
             .handler = auth_github_callback});
  table.add({.method = "POST", .path = "/api/auth/dev", .access = Access::anyone, .handler = auth_dev});
  // The old token is the proof here, checked by the handler (an expired one may still be exchanged).
  table.add({.method = "POST",
             .path = "/api/auth/kinlet-token",
             .access = Access::anyone,
             .body = Body::json_object,
             .handler = kinlet_token});
  // Sign-out has no Access::anyone, so the table's default access applies to it.
  table.add({.method = "POST", .path = "/api/auth/logout", .body = Body::json_object, .handler = logout});
}

}  // namespace quarn
