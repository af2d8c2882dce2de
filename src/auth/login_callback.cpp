/*
 * Turns the raw bytes of a browser request into a decision for one sign-in attempt, and builds the
 * addresses and HTTP responses the attempt uses. decide_request converts the bytes to UTF-8
 * lossily, parse_callback_query cuts the query out of the first request line, decode_query_value
 * percent-decodes each wanted key, and same_nonce checks "state" against the attempt's nonce
 * before token and handle count. sign_in_address nests callback_address, percent-encoded, as its
 * redirect parameter, while success_response and failure_response join fixed header and page text.
 * No function keeps state between calls.
 */
#include "auth/login_callback.h"

#include "common/utf8.h"
#include "mcp_setup/lossy_utf8.h"

namespace kinlet::auth {
namespace {

// The pages carry no charset of their own; without one in the header browsers read them as
// windows-1252 and the check mark (and any non-ASCII handle) comes out garbled.
constexpr std::string_view kHeaders =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n";

// The page is split around the handle so success_response can insert it, HTML-escaped, between the
// two halves.
constexpr std::string_view kSuccessPageStart =
    "<!DOCTYPE html><html><head><style>body { font-family: ui-monospace, monospace; background: #0a0a0a; "
    "color: "
    "#00FF88; display: flex; justify-content: center; align-items: center; height: 100vh; margin: 0; "
    "}.container { "
    "text-align: center; }h1 { font-size: 48px; margin-bottom: 16px; text-shadow: 0 0 20px #00FF88; }p { "
    "color: "
    "#888; font-size: 18px; }</style></head><body><div class='container'><h1>\xE2\x9C\x93</h1><p>Logged in "
    "as @";

constexpr std::string_view kSuccessPageEnd = ". You can close this tab.</p></div></body></html>";

constexpr std::string_view kFailurePage =
    "<!DOCTYPE html><html><head><style>body { font-family: ui-monospace, monospace; background: #0a0a0a; "
    "color: "
    "#FF0088; display: flex; justify-content: center; align-items: center; height: 100vh; margin: 0; "
    "}</style></head><body><p>Login failed. Please try again.</p></body></html>";

// Either letter case is accepted; -1 tells decode_query_value that the "%" does not start an
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes everything up to the first '\n' (all of the text when there is none) and drops one
// trailing '\r', so "GET /callback?a=b HTTP/1.1\r\n..." yields the line without its CR.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string decode_query_value(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // Two characters must follow the '%': "a%2Fb" becomes "a/b", while "%G1" and a trailing "%4"
    // are copied as they stand.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = hex_value(value[i + 1]);
      const int low = hex_value(value[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(value[i]);
  }
  // The check covers the whole result, so "%FF" alone comes back as the three characters "%FF"
  // rather than a lone 0xFF byte.
  if (!is_valid_utf8(decoded)) return std::string(value);
  return decoded;
}

std::optional<CallbackQuery> parse_callback_query(std::string_view request) {
  if (request.empty()) return std::nullopt;
  const std::string_view line = first_line(request);
  // Only the first line is read; headers and body never reach the parser, and method and path must
  // match case included.
  if (!line.starts_with("GET /callback")) return std::nullopt;
  const size_t question = line.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const size_t http = line.find(" HTTP");
  // The first '?' must come before " HTTP": "GET /callback?state=x HTTP/1.1" gives the query
  // "state=x", and a line with no version is refused.
  if (http == std::string_view::npos || http <= question) return std::nullopt;

  CallbackQuery found;
  std::string_view query = line.substr(question + 1, http - question - 1);
  // Each piece splits at its first '=', a piece without one is a key with an empty value, and
  // unknown keys are skipped: "token=a&handle=b&x&token=c" leaves token "c" and handle "b".
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "token") found.token = decode_query_value(value);
    if (key == "handle") found.handle = decode_query_value(value);
    if (key == "state") found.state = decode_query_value(value);
    if (key == "error") found.error = decode_query_value(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

std::optional<AuthCallbackData> parse_callback(std::string_view request) {
  auto query = parse_callback_query(request);
  if (!query || !query->token || !query->handle) return std::nullopt;
  return AuthCallbackData{std::move(*query->token), std::move(*query->handle)};
}

// A length mismatch returns at once; for equal lengths every byte pair is XORed into difference
// instead of returning at the first mismatch.
bool same_nonce(std::string_view received, std::string_view expected) {
  if (received.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(received[i] ^ expected[i]);
  }
  return difference == 0;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: ':' is 0x3A, so it becomes '%', kDigits[3] and kDigits[10], giving "%3A".
    const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0x0F]);
    }
  }
  return out;
}

std::string callback_address(uint16_t port, std::string_view nonce) {
  // The nonce goes in unescaped, so it must need no escaping in a query.
  return "http://localhost:" + std::to_string(port) + "/callback?state=" + std::string(nonce);
}

// The whole callback address is encoded so its own ':', '/', '?' and '=' do not split the outer
// query: port 5000 gives redirect=http%3A%2F%2Flocalhost%3A5000%2Fcallback%3Fstate%3D followed by
// the nonce.
std::string sign_in_address(std::string_view service_origin, uint16_t port, std::string_view nonce) {
  return std::string(service_origin) +
         "/api/auth/github?redirect=" + percent_encode(callback_address(port, nonce)) + "&app=kinlet";
}

std::string success_response(std::string_view handle) {
  std::string out(kHeaders);
  out += kSuccessPageStart;
  out += html_escape(handle);
  out += kSuccessPageEnd;
  return out;
}

std::string failure_response() {
  return std::string(kHeaders) + std::string(kFailurePage);
}

// The lossy conversion runs first so the parser always receives valid UTF-8.
CallbackDecision decide_request(std::string_view request_bytes, std::string_view expected_nonce) {
  const std::string text = mcp_setup::to_utf8_lossy(request_bytes);
  auto query = parse_callback_query(text);
  // Without the nonce the request may come from any local process: it neither signs in nor ends
  // the attempt, whatever else it carries.
  if (expected_nonce.empty() || !query || !query->state || !same_nonce(*query->state, expected_nonce)) {
    return {};
  }
  // With the right nonce, token plus handle wins even when "error" is present too; a nonce with
  // neither is Refused and the server goes on.
  if (query->token && query->handle) {
    return {CallbackDecision::Kind::SignedIn, {std::move(*query->token), std::move(*query->handle)}};
  }
  if (query->error) return {CallbackDecision::Kind::ServiceError, {}};
  return {};
}

}  // namespace kinlet::auth
