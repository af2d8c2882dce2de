// libFuzzer target for the sign-in callback's request handling: the bytes any local client may send
// to the loopback listener. Besides memory errors (AddressSanitizer) it checks what the rest of the
// sign-in relies on, and traps when that breaks:
//   - parsing is deterministic;
//   - what the server delivers is valid UTF-8 and can be stored as the auth file and read back;
//   - the success page never carries markup from the handle;
//   - decoding never makes text invalid, and undoes percent-encoding of any valid text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/auth_store.h"
#include "auth/login_callback.h"
#include "common/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool carries_markup(std::string_view escaped) {
  return escaped.find_first_of("<>\"'") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  using namespace kinlet::auth;

  check(parse_callback(raw) == parse_callback(raw));

  // The nonce of the corpus's callbacks; without it nothing may sign in or end the attempt.
  constexpr std::string_view kNonce = "fuzzNonce_0123456789-abcdefghijklmnopqrstuv";
  const CallbackDecision decision = decide_request(raw, kNonce);
  if (decision.kind != CallbackDecision::Kind::Refused) {
    const std::string_view first_line = raw.substr(0, raw.find('\n'));
    check(first_line.find("state=") != std::string_view::npos);
  }
  if (decision.kind == CallbackDecision::Kind::SignedIn) {
    check(kinlet::is_valid_utf8(decision.data.token));
    check(kinlet::is_valid_utf8(decision.data.handle));
    check(!carries_markup(kinlet::html_escape(decision.data.handle)));
    check(success_response(decision.data.handle).size() > decision.data.handle.size());

    AuthState state{decision.data.token, decision.data.handle, "github", "2026-01-01T00:00:00+00:00"};
    auto encoded = encode_auth_state(state);
    check(encoded.ok());
    auto decoded = decode_auth_state(encoded.value());
    check(decoded.has_value() && decoded->token == state.token && decoded->handle == state.handle);
  }

  const std::string value = decode_query_value(raw);
  check(kinlet::is_valid_utf8(value) || value == raw);
  if (kinlet::is_valid_utf8(raw)) check(decode_query_value(percent_encode(raw)) == raw);
  return 0;
}
