// JSON helpers shared by the route files.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <variant>

#include "service/src/api.h"

namespace quarn {

using nlohmann::json;

// The request body as a JSON object; an empty body is an empty object.
std::variant<json, HttpResponse> parse_body(const HttpRequest& request);

// A handle as sent, without a leading "@".
std::string bare_handle(std::string handle);

// True when one of `keys` in `body` names someone other than `me`.
bool names_someone_else(const json& body, const std::string& me, std::initializer_list<const char*> keys);

// An optional text field: nothing when absent or null; the error answer when it is not text or too long.
std::variant<std::optional<std::string>, HttpResponse> text_field(const json& body, const char* key,
                                                                  std::size_t max_length);

HttpResponse json_response(int status, const json& body);

}  // namespace quarn
