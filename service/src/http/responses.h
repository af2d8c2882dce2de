// Answers and request-body helpers shared by the route families.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "service/src/http/types.h"

namespace quarn {

using nlohmann::json;

HttpResponse json_response(int status, const std::string& body);
HttpResponse json_response(int status, const json& body);
HttpResponse error_response(int status, const std::string& message);
// Storage failed: logged once here, answered as 503 without the cause.
HttpResponse unavailable(const std::string& cause);
// An allowance used up: 429, to be tried again in a second.
HttpResponse too_many_requests();

std::string bearer_of(const HttpRequest& request);
// The bearer token, or, where the request may carry it there (event streams opened by a browser),
// the `token` query value.
std::string presented_token(const HttpRequest& request, bool query_allowed);

// The request body as a JSON object; an empty body is an empty object.
std::variant<json, HttpResponse> parse_body(const HttpRequest& request);

// A GitHub-style login: letters, digits and inner dashes, at most 39 characters.
bool valid_handle(const std::string& handle);
// A handle as sent, without a leading "@".
std::string bare_handle(std::string handle);

// True when one of `keys` in `body` names someone other than `me`.
bool names_someone_else(const json& body, const std::string& me, std::initializer_list<const char*> keys);

// An optional text field: nothing when absent or null; the error answer when it is not text or too long.
std::variant<std::optional<std::string>, HttpResponse> text_field(const json& body, const char* key,
                                                                  std::size_t max_length);

// A whole number written as digits only, within [lo, hi]; nothing for anything else (signs,
// spaces, trailing text, overflow).
std::optional<long long> parse_number(const std::string& text, long long lo, long long hi);

// A handle from the first of `keys` present in `body`, or the 400 answer.
std::variant<std::string, HttpResponse> handle_field(const json& body,
                                                     std::initializer_list<const char*> keys);

}  // namespace quarn
