// What the loopback callback server understands of a browser's request, and what it answers.
// Pure text handling, no sockets: shared by the server, its tests and the fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/html.h"

namespace kinlet::auth {

// The sign-in the service hands back through the browser, percent-decoded.
struct AuthCallbackData {
  std::string token;
  std::string handle;

  bool operator==(const AuthCallbackData&) const = default;
};

// Reads the request's first line "GET /callback...?<query> HTTP...": "token" and "handle" from the
// query (later occurrences win, empty values count, "+" stays "+"). Nothing unless both are there.
std::optional<AuthCallbackData> parse_callback(std::string_view request);

// "%XY" (two hexadecimal digits) becomes that byte; anything else is kept. When the result is not
// valid UTF-8 the value is answered as it came.
std::string decode_query_value(std::string_view value);

// Letters, digits and "-._~" stay; every other byte becomes "%XY" with upper-case digits.
std::string percent_encode(std::string_view text);

// "http://localhost:<port>/callback"
std::string callback_address(uint16_t port);
// <origin>/api/auth/github?redirect=<encoded callback address>&app=kinlet
std::string sign_in_address(std::string_view service_origin, uint16_t port);

// The two complete HTTP responses (status line, headers, page).
std::string success_response(std::string_view handle);
std::string failure_response();

// What the server does with one request's bytes.
struct CallbackDecision {
  enum class Kind {
    SignedIn,      // answer the success page, deliver the data, stop
    ServiceError,  // "error=" somewhere in the request: answer the failure page, stop
    Ignore,        // anything else (an icon request, a stray client): close without an answer
  };
  Kind kind = Kind::Ignore;
  AuthCallbackData data;  // for SignedIn
};

// Decodes the bytes as UTF-8 (invalid sequences replaced) and decides.
CallbackDecision decide_request(std::string_view request_bytes);

}  // namespace kinlet::auth
