#include "service/src/api.h"

#include <cstdio>

#include "service/src/api_json.h"
#include "service/src/clock.h"
#include "service/src/crypto.h"

namespace quarn {

bool valid_handle(const std::string& handle) {
  if (handle.empty() || handle.size() > 39 || handle.front() == '-') return false;
  for (char c : handle) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

bool valid_loopback_callback(const std::string& url) {
  for (const char* prefix : {"http://localhost:", "http://127.0.0.1:"}) {
    const std::string p = prefix;
    if (url.rfind(p, 0) != 0) continue;
    const auto slash = url.find('/', p.size());
    if (slash == std::string::npos) return false;
    const std::string port = url.substr(p.size(), slash - p.size());
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    const long n = std::stol(port);
    return n > 0 && n <= 65535 && url.substr(slash) == "/callback";
  }
  return false;
}

HttpResponse json_response(int status, const std::string& body) {
  HttpResponse r;
  r.status = status;
  r.body = body;
  return r;
}

HttpResponse json_response(int status, const json& body) {
  return json_response(status, body.dump());
}

HttpResponse error_response(int status, const std::string& message) {
  return json_response(status, json{{"error", message}});
}

HttpResponse unavailable(const std::string& cause) {
  std::fprintf(stderr, "[service] storage unavailable: %s\n", cause.c_str());
  return error_response(503, "temporarily unavailable");
}

std::string bearer_of(const HttpRequest& request) {
  const std::string& h = request.authorization;
  if (h.size() > 7 && (h.rfind("Bearer ", 0) == 0 || h.rfind("bearer ", 0) == 0)) return h.substr(7);
  return {};
}

std::variant<json, HttpResponse> parse_body(const HttpRequest& request) {
  if (request.body.empty()) return json::object();
  auto parsed = json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return error_response(400, "body must be a JSON object");
  return parsed;
}

std::string bare_handle(std::string handle) {
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  return handle;
}

bool names_someone_else(const json& body, const std::string& me, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_string() || bare_handle(it->get<std::string>()) != me) return true;
  }
  return false;
}

std::variant<std::optional<std::string>, HttpResponse> text_field(const json& body, const char* key,
                                                                  std::size_t max_length) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return error_response(400, std::string(key) + " must be text");
  auto value = it->get<std::string>();
  if (value.size() > max_length) return error_response(400, std::string(key) + " is too long");
  return std::optional<std::string>{std::move(value)};
}

Api::Api(const Config& config, Store& store, EventBus& bus, Metrics& metrics, HttpFetch fetch)
    : config_(config),
      store_(store),
      metrics_(metrics),
      fetch_(std::move(fetch)),
      events_(store, bus),
      presence_(store, bus),
      identity_(store, config.token_ttl_seconds * 1000, config.refresh_window_seconds * 1000),
      limiter_(config.rate_limit, config.rate_burst),
      state_secret_(config.state_secret.empty() ? random_hex(32) : config.state_secret) {}

std::string Api::public_url() const {
  std::string url = config_.public_url;
  if (url.empty()) {
    const bool v6 = config_.listen_host.find(':') != std::string::npos;
    url = "http://" + (v6 ? "[" + config_.listen_host + "]" : config_.listen_host) + ":" +
          std::to_string(config_.listen_port);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string Api::route_of(const HttpRequest& r) {
  static const char* kRoutes[] = {"/healthz",         "/metrics",
                                  "/api/auth/github", "/api/auth/github/callback",
                                  "/api/auth/dev",    "/api/auth/kinlet-token",
                                  "/api/auth/logout", "/api/v2/presence",
                                  "/api/presence",    "/api/sessions",
                                  "/api/messages",    "/api/messages/read",
                                  "/api/typing",      "/api/v2/messages/stream",
                                  "/api/suggestions", "/api/invites/my",
                                  "/api/invites",     "/api/kinlet-update"};
  for (const char* route : kRoutes) {
    if (r.path == route) return route;
  }
  if (r.path.rfind("/invite/", 0) == 0) return "/invite/:code";
  return "other";
}

void Api::decorate(const HttpRequest& request, HttpResponse& response) const {
  if (request.origin.empty()) return;
  for (const auto& origin : config_.app_origins) {
    if (origin == request.origin) {
      response.headers.emplace_back("Access-Control-Allow-Origin", origin);
      response.headers.emplace_back("Vary", "Origin");
      return;
    }
  }
}

std::optional<HttpResponse> Api::limit(const HttpRequest& request) {
  const std::string token = bearer_of(request);
  const bool ok =
      limiter_.allow("a:" + request.remote_address) && (token.empty() || limiter_.allow("t:" + token));
  if (ok) return std::nullopt;
  auto r = error_response(429, "too many requests");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

std::optional<HttpResponse> Api::answer_fast(const HttpRequest& request) {
  if (request.method == "OPTIONS") {
    HttpResponse r;
    r.status = 204;
    r.content_type.clear();
    decorate(request, r);
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           "Authorization, Content-Type, X-Quarn-Client, Last-Event-ID");
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return r;
  }
  if (request.path == "/healthz" && request.method == "GET")
    return json_response(200, std::string("{\"ok\":true}"));
  if (request.path == "/api/v2/presence" && request.method == "GET") {
    auto body = presence_.cached();
    if (!body) return std::nullopt;
    if (!identity_.authenticate_cached(bearer_of(request))) return std::nullopt;
    if (auto refused = limit(request)) return refused;
    HttpResponse r;
    r.shared_body = std::move(*body);
    return r;
  }
  return std::nullopt;
}

HttpResponse Api::answer(const HttpRequest& request) {
  if (request.method == "OPTIONS" || request.path == "/healthz") {
    if (auto fast = answer_fast(request)) return *fast;
  }
  if (request.path != "/metrics" && request.path != "/healthz") {
    if (auto refused = limit(request)) return *refused;
  }
  try {
    return route(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[service] %s %s failed: %s\n", request.method.c_str(), route_of(request).c_str(),
                 e.what());
    return error_response(500, "internal error");
  }
}

HttpResponse Api::route(const HttpRequest& r) {
  const std::string& m = r.method;
  const std::string& p = r.path;
  auto only = [&](std::initializer_list<const char*> methods) {
    for (const char* allowed : methods) {
      if (m == allowed) return true;
    }
    return false;
  };
  struct Entry {
    const char* path;
    const char* method;
    HttpResponse (Api::*handler)(const HttpRequest&);
  };
  static const Entry kTable[] = {
      {"/api/auth/github", "GET", &Api::auth_github},
      {"/api/auth/github/callback", "GET", &Api::auth_github_callback},
      {"/api/auth/dev", "POST", &Api::auth_dev},
      {"/api/auth/kinlet-token", "POST", &Api::kinlet_token},
      {"/api/auth/logout", "POST", &Api::logout},
      {"/api/v2/presence", "GET", &Api::presence_list},
      {"/api/v2/presence", "POST", &Api::presence_v2_post},
      {"/api/presence", "POST", &Api::presence_publish},
      {"/api/sessions", "POST", &Api::sessions_publish},
      {"/api/sessions", "DELETE", &Api::sessions_delete},
      {"/api/messages", "GET", &Api::messages_get},
      {"/api/messages", "POST", &Api::messages_send},
      {"/api/messages/read", "POST", &Api::messages_read},
      {"/api/typing", "POST", &Api::typing},
      {"/api/suggestions", "GET", &Api::suggestions},
      {"/api/invites/my", "GET", &Api::invites_mine},
      {"/api/invites", "POST", &Api::invites_create},
      {"/api/kinlet-update", "GET", &Api::update_check},
  };
  bool path_known = false;
  for (const auto& e : kTable) {
    if (p != e.path) continue;
    path_known = true;
    if (m == e.method) return (this->*e.handler)(r);
  }
  if (p == "/metrics" && only({"GET"})) {
    HttpResponse out;
    out.content_type = "text/plain; version=0.0.4";
    out.body = metrics_.render(events_.bus().published());
    return out;
  }
  if (p.rfind("/invite/", 0) == 0 && only({"GET"})) return invite_page(r);
  if (path_known || p == "/metrics" || p == "/api/v2/messages/stream")
    return error_response(405, "method not allowed");
  return error_response(404, "not found");
}

std::variant<Api::CallerBody, HttpResponse> Api::caller_and_body(const HttpRequest& request) {
  auto who = caller(request);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  auto parsed = parse_body(request);
  if (auto* refusal = std::get_if<HttpResponse>(&parsed)) return *refusal;
  return CallerBody{std::get<std::string>(std::move(who)), std::get<json>(std::move(parsed))};
}

std::variant<std::string, HttpResponse> Api::caller(const HttpRequest& request, bool token_in_query) {
  std::string token = bearer_of(request);
  if (token.empty() && token_in_query) {
    if (auto it = request.query.find("token"); it != request.query.end()) token = it->second;
  }
  if (token.empty()) return error_response(401, "sign-in required");
  auto handle = identity_.authenticate(token);
  if (!handle) return unavailable(handle.error());
  if (!*handle) return error_response(401, "token not accepted");
  return **handle;
}

std::variant<StreamGrant, HttpResponse> Api::open_stream(const HttpRequest& request) {
  if (auto refused = limit(request)) return *refused;
  auto who = caller(request, true);
  if (auto* refusal = std::get_if<HttpResponse>(&who)) return *refusal;
  StreamGrant grant{std::get<std::string>(who), -1};
  std::string last = request.last_event_id;
  if (last.empty()) {
    if (auto it = request.query.find("lastEventId"); it != request.query.end()) last = it->second;
  }
  if (!last.empty()) {
    char* end = nullptr;
    const long long id = std::strtoll(last.c_str(), &end, 10);
    if (*end != '\0' || id < 0) return error_response(400, "Last-Event-ID must be a number");
    grant.last_event_id = id;
    grant.baseline = id;
  } else {
    auto newest = store_.last_event_id();
    if (!newest) return unavailable(newest.error());
    grant.baseline = *newest;
  }
  return grant;
}

kinlet::Result<std::vector<EventRow>> Api::missed_events(const std::string& handle, std::int64_t after) {
  return store_.events_after(handle, after, 500);
}

void Api::maintain() {
  const auto now = now_ms();
  if (auto s = store_.prune(now - kDay, now - kSessionFor, now - kListedFor); !s) {
    std::fprintf(stderr, "[service] clean-up failed: %s\n", s.error().c_str());
  }
}

}  // namespace quarn
