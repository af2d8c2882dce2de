#include "shell/content_policy.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace kinlet::shell {
namespace {

std::string sha256_source(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string encoded(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return "'sha256-" + encoded + "'";
}

// A policy source is separated by spaces and directives by ";": an origin carrying either (or a
// quote or comma) could add sources of its own, so only plain origin characters pass.
bool is_plain_origin(std::string_view origin) {
  if (origin.empty()) return false;
  for (char c : origin) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == ':' || c == '/' || c == '-' || c == '[' || c == ']';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> inline_style_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  constexpr std::string_view kOpen = "<style";
  constexpr std::string_view kClose = "</style>";
  for (size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    const size_t content = html.find('>', at);
    if (content == std::string_view::npos) break;
    const size_t end = html.find(kClose, content + 1);
    if (end == std::string_view::npos) break;
    hashes.push_back(sha256_source(html.substr(content + 1, end - content - 1)));
    at = end + kClose.size();
  }
  return hashes;
}

std::string bundle_content_policy(std::string_view service_origin, std::string_view entry_html) {
  if (sodium_init() < 0) return "default-src 'none'";  // nothing can be hashed: allow nothing
  std::string styles = "'self'";
  for (const auto& hash : inline_style_hashes(entry_html)) styles += " " + hash;
  std::string connect = "'self'";
  if (is_plain_origin(service_origin)) connect += " " + std::string(service_origin);
  // img-src data: carries call video: the shell's WebRTC engine hands frames to the page as JPEG data.
  return "default-src 'none'; script-src 'self'; style-src " + styles +
         "; img-src 'self' data: https://github.com https://*.githubusercontent.com; font-src 'self'; "
         "media-src "
         "'self'; connect-src " +
         connect +
         "; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors "
         "'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace kinlet::shell
