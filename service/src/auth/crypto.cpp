/*
 * Wraps OpenSSL for system randomness, SHA-256, an HMAC-SHA256, an HMAC-SHA1 and a
 * length-then-constant-time comparison. Every digest is turned into text, as lower-case hex by the
 * local encoder or as base64 for the SHA-1 HMAC.
 */
#include "service/src/auth/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace quarn {
namespace {

// Each byte becomes two lower-case digits, high nibble first: 0x3c gives "3c". The output is
// always exactly twice the input size.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Without a working system generator no token may be issued at all.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return to_hex(buffer.data(), buffer.size());
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest writes the digest length into size, which is 32 for SHA-256, so the hex text is 64
  // characters.
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return to_hex(digest, size);
}

std::string hmac_sha256_hex(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size);
  return to_hex(digest, size);
}

std::string hmac_sha1_base64(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size);
  // Base64 of n bytes takes 4*ceil(n/3) characters, plus one for the terminator EVP_EncodeBlock
  // writes. For SHA-1's 20 bytes that is 28 + 1.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size));
  // Dropping the terminator leaves exactly the 28 base64 characters.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool equal_constant_time(const std::string& a, const std::string& b) {
  // Unequal lengths return early, so timing can reveal only the length, not where the contents
  // differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quarn
