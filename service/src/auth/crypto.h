// Randomness and hashing for tokens, invite codes and the signed sign-in state (OpenSSL).
#pragma once

#include <cstddef>
#include <string>

namespace quarn {

// `bytes` random bytes from the system generator, as lower-case hex.
std::string random_hex(std::size_t bytes);
std::string sha256_hex(const std::string& data);
std::string hmac_sha256_hex(const std::string& key, const std::string& data);
// The credential TURN servers expect for time-limited users (the shared-secret scheme).
std::string hmac_sha1_base64(const std::string& key, const std::string& data);
// Compares without leaking where the first difference is.
bool equal_constant_time(const std::string& a, const std::string& b);

}  // namespace quarn
