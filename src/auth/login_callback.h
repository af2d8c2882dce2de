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

// The keys of a callback request's own query that the sign-in reads, percent-decoded.
struct CallbackQuery {
  std::optional<std::string> token;
  std::optional<std::string> handle;
  std::optional<std::string> state;  // the attempt's nonce, echoed by the service
  std::optional<std::string> error;  // the service reporting a failed sign-in

  bool operator==(const CallbackQuery&) const = default;
};

// Reads the request's first line "GET /callback...?<query> HTTP..." (later occurrences of a key
// win, empty values count, "+" stays "+"). Nothing when the line is not of that form.
std::optional<CallbackQuery> parse_callback_query(std::string_view request);

// "token" and "handle" of the callback's query; nothing unless both are there.
std::optional<AuthCallbackData> parse_callback(std::string_view request);

// Compares a received nonce with the expected one in time that depends only on their lengths, so a
// local client cannot learn the nonce a character at a time.
bool same_nonce(std::string_view received, std::string_view expected);

// "%XY" (two hexadecimal digits) becomes that byte; anything else is kept. When the result is not
// valid UTF-8 the value is answered as it came.
std::string decode_query_value(std::string_view value);

// Letters, digits and "-._~" stay; every other byte becomes "%XY" with upper-case digits.
std::string percent_encode(std::string_view text);

// "http://localhost:<port>/callback?state=<nonce>": the service returns the browser to exactly this
// address with the sign-in's keys added, so only a request that knows the nonce completes it.
std::string callback_address(uint16_t port, std::string_view nonce);
// <origin>/api/auth/github?redirect=<encoded callback address>&app=kinlet
std::string sign_in_address(std::string_view service_origin, uint16_t port, std::string_view nonce);

// The two complete HTTP responses (status line, headers, page).
std::string success_response(std::string_view handle);
std::string failure_response();

// What the server does with one request's bytes.
struct CallbackDecision {
  enum class Kind {
    SignedIn,      // the attempt's nonce with token and handle: success page, deliver, stop
    ServiceError,  // the attempt's nonce with "error" in the query: failure page, stop
    Refused,       // anything else (an icon request, a planted sign-in): failure page, go on
  };
  Kind kind = Kind::Refused;
  AuthCallbackData data;  // for SignedIn
};

// Decodes the bytes as UTF-8 (invalid sequences replaced) and decides. Only a callback whose own
// query carries `expected_nonce` (never empty) can end the attempt.
CallbackDecision decide_request(std::string_view request_bytes, std::string_view expected_nonce);

}  // namespace kinlet::auth
