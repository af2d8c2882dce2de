/*
 * Builds the JSON answers the route families send and reads the common parts of a request: its
 * bearer token, its body as a JSON object, handles and bounded text in that body, and digit-only
 * numbers. Readers that can fail return their value or a ready 400 answer in a variant, so a
 * handler passes a refusal back unchanged.
 */
#include "service/src/http/responses.h"

#include <cctype>
#include <cstdio>

namespace quarn {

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

// The cause goes only to stderr; the client sees the same 503 text whatever failed.
HttpResponse unavailable(const std::string& cause) {
  std::fprintf(stderr, "[service] storage unavailable: %s\n", cause.c_str());
  return error_response(503, "temporarily unavailable");
}

HttpResponse too_many_requests() {
  auto r = error_response(429, "too many requests");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

std::string bearer_of(const HttpRequest& request) {
  const std::string& h = request.authorization;
  // Only "Bearer " or "bearer " count, and the header must be longer than that prefix, so "Bearer
  // " alone gives empty text.
  if (h.size() > 7 && (h.rfind("Bearer ", 0) == 0 || h.rfind("bearer ", 0) == 0)) return h.substr(7);
  return {};
}

std::string presented_token(const HttpRequest& request, bool query_allowed) {
  std::string token = bearer_of(request);
  // A token in the header wins; the query is read only when the header gave none.
  if (token.empty() && query_allowed) {
    if (auto it = request.query.find("token"); it != request.query.end()) token = it->second;
  }
  return token;
}

std::variant<json, HttpResponse> parse_body(const HttpRequest& request) {
  if (request.body.empty()) return json::object();
  // The false argument turns malformed text into a discarded value instead of a throw; a
  // well-formed array or number is refused the same way.
  auto parsed = json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return error_response(400, "body must be a JSON object");
  return parsed;
}

bool valid_handle(const std::string& handle) {
  if (handle.empty() || handle.size() > 39 || handle.front() == '-') return false;
  for (char c : handle) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

std::string bare_handle(std::string handle) {
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  return handle;
}

bool names_someone_else(const json& body, const std::string& me, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    // Compared after dropping a leading "@", case as sent: with me "ann", "@ann" is not someone
    // else, but "Ann" or the number 5 is.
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

std::optional<long long> parse_number(const std::string& text, long long lo, long long hi) {
  // At most 18 digits keeps value * 10 + digit below the long long maximum, so the loop cannot
  // overflow; leading zeros pass, "007" is 7.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::variant<std::string, HttpResponse> handle_field(const json& body,
                                                     std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    // The first key present decides even when its value is null or invalid: with keys {"handle",
    // "user"} and body {"user": "@bob"} the answer is "bob".
    if (!body.contains(key)) continue;
    if (!body[key].is_string()) return error_response(400, std::string(key) + " must be a handle");
    std::string handle = bare_handle(body[key].get<std::string>());
    if (!valid_handle(handle)) return error_response(400, std::string(key) + " must be a handle");
    return handle;
  }
  // `keys` must hold at least one key; the message names the first.
  return error_response(400, std::string(*keys.begin()) + " is required");
}

}  // namespace quarn
