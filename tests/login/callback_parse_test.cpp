/*
 * Pins down how the loopback sign-in callback reads an HTTP request and what it sends back.
 * parse_callback and parse_callback_query read the query of the first request line only, and
 * decide_request combines that with the attempt's nonce to sign in, report a service error, or
 * refuse. callback_address, sign_in_address and percent_encode build the address the browser
 * starts at, and success_response and failure_response are the pages returned.
 */
#include <gtest/gtest.h>

#include "auth/login_callback.h"

namespace kinlet::auth {
namespace {

// expected is nullopt when the request must yield no sign-in data.
struct ParseCase {
  const char* name;
  std::string request;
  std::optional<AuthCallbackData> expected;
};

TEST(ParseCallback, FirstLineRules) {
  // Only an exact GET whose target starts with /callback counts, the path being compared as a
  // prefix only. The query runs from the first '?' to the first "HTTP" after it. Both token and
  // handle must be present, and an error key alone yields nothing.
  const std::vector<ParseCase> cases = {
      {"token_and_handle", "GET /callback?token=abc&handle=bob HTTP/1.1\r\nHost: x\r\n\r\n",
       AuthCallbackData{"abc", "bob"}},
      {"handle_only", "GET /callback?handle=bob HTTP/1.1\r\n\r\n", std::nullopt},
      {"token_only", "GET /callback?token=abc HTTP/1.1\r\n\r\n", std::nullopt},
      {"service_error", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n", std::nullopt},
      {"percent_decoded", "GET /callback?token=a%2Fb&handle=bo%2Db HTTP/1.1",
       AuthCallbackData{"a/b", "bo-b"}},
      {"lower_case_hex", "GET /callback?token=%2f&handle=%c3%a9 HTTP/1.1", AuthCallbackData{"/", "\xC3\xA9"}},
      {"plus_stays_plus", "GET /callback?token=a+b&handle=c%2Bd HTTP/1.1", AuthCallbackData{"a+b", "c+d"}},
      {"not_utf8_kept_undecoded", "GET /callback?token=t&handle=%FF%FEx HTTP/1.1",
       AuthCallbackData{"t", "%FF%FEx"}},
      {"bad_escape_kept", "GET /callback?token=%zz%4&handle=100% HTTP/1.1",
       AuthCallbackData{"%zz%4", "100%"}},
      {"prefix_only_compared", "GET /callbackfoo?token=a&handle=b HTTP/1.1", AuthCallbackData{"a", "b"}},
      {"http_before_question_mark", "GET /callback HTTP/1.1?token=a&handle=b", std::nullopt},
      {"no_question_mark", "GET /callback HTTP/1.1", std::nullopt},
      {"no_http", "GET /callback?token=a&handle=b", std::nullopt},
      {"post_refused", "POST /callback?token=a&handle=b HTTP/1.1", std::nullopt},
      {"lower_case_method", "get /callback?token=a&handle=b HTTP/1.1", std::nullopt},
      {"other_path", "GET /favicon.ico HTTP/1.1", std::nullopt},
      {"empty", "", std::nullopt},
      {"later_keys_win", "GET /callback?token=1&handle=x&token=2&handle=y HTTP/1.1",
       AuthCallbackData{"2", "y"}},
      {"empty_values_count", "GET /callback?token=&handle= HTTP/1.1", AuthCallbackData{"", ""}},
      {"keys_without_equals_are_empty", "GET /callback?token&handle HTTP/1.1", AuthCallbackData{"", ""}},
      {"value_with_equals", "GET /callback?token=a=b&handle=c HTTP/1.1", AuthCallbackData{"a=b", "c"}},
      {"other_keys_ignored", "GET /callback?app=kinlet&token=t&x=1&handle=h&&= HTTP/1.1",
       AuthCallbackData{"t", "h"}},
      {"key_case_matters", "GET /callback?Token=t&handle=h HTTP/1.1", std::nullopt},
      {"only_first_line", "GET /callback?handle=h HTTP/1.1\r\nX: ?token=t HTTP", std::nullopt},
      {"bare_line_feed", "GET /callback?token=t&handle=h HTTP/1.1\nHost: x", AuthCallbackData{"t", "h"}},
      {"query_ends_at_first_http", "GET /callback?token=t&handle=h HTTP HTTP/1.1",
       AuthCallbackData{"t", "h"}},
      {"error_key_with_data", "GET /callback?token=t&handle=h&error=x HTTP/1.1", AuthCallbackData{"t", "h"}},
  };
  // Values are percent-decoded with either hex case; '+' stays as is, bad escapes stay literal,
  // and a result that is not UTF-8 keeps the raw text. For repeated keys the last wins, keys are
  // case-sensitive, and a key without '=' reads as empty.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_callback(c.request), c.expected) << c.name;
  }
}

TEST(ParseCallbackQuery, ReadsStateAndErrorFromTheFirstLineOnly) {
  // With state given twice the later value, n2, wins; token stays unset because the query has
  // none.
  auto query = parse_callback_query("GET /callback?state=n1&error=access_denied&state=n2 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->state, "n2");
  EXPECT_EQ(query->error, "access_denied");
  EXPECT_FALSE(query->token);
  // Keys that appear only in a header are ignored, so the result equals an empty CallbackQuery.
  auto headers_only =
      parse_callback_query("GET /callback?x=1 HTTP/1.1\r\nReferer: /?error=1&state=n\r\n\r\n");
  ASSERT_TRUE(headers_only);
  EXPECT_EQ(*headers_only, CallbackQuery{});
}

// A fixed nonce for the decision tests; only its exact text may pass.
constexpr std::string_view kNonce = "Zq3_xY-0123456789abcdefghijklmnopqrstuvwxyz";

// Wraps a query in a full GET request line with one header, ending in a blank line.
std::string request_line(const std::string& query) {
  return "GET /callback?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(DecideRequest, OnlyTheAttemptsNonceSignsInOrEndsTheAttempt) {
  using Kind = CallbackDecision::Kind;
  const std::string state = "state=" + std::string(kNonce);
  struct Case {
    const char* name;
    std::string request;
    Kind expected;
  };
  // SignedIn needs the exact nonce as state plus token and handle, all in the first line, in any
  // order; ServiceError needs the nonce with error. Anything else is Refused, including a nonce
  // one character off, shortened, lengthened, empty, or present only in a header.
  const std::vector<Case> cases = {
      {"nonce_token_handle", request_line(state + "&token=t&handle=h"), Kind::SignedIn},
      {"nonce_after_the_data", request_line("token=t&handle=h&" + state), Kind::SignedIn},
      {"nonce_and_service_error", request_line(state + "&error=access_denied"), Kind::ServiceError},
      {"planted_without_nonce", request_line("token=t&handle=mallory"), Kind::Refused},
      {"planted_with_wrong_nonce", request_line("state=guess&token=t&handle=mallory"), Kind::Refused},
      {"nonce_one_character_off",
       request_line("state=" + std::string(kNonce.substr(0, kNonce.size() - 1)) + "X&token=t&handle=h"),
       Kind::Refused},
      {"nonce_prefix", request_line("state=" + std::string(kNonce.substr(0, 10)) + "&token=t&handle=h"),
       Kind::Refused},
      {"nonce_extended", request_line(state + "0&token=t&handle=h"), Kind::Refused},
      {"empty_nonce", request_line("state=&token=t&handle=h"), Kind::Refused},
      {"error_without_nonce", request_line("error=access_denied"), Kind::Refused},
      {"error_only_in_a_header",
       "GET /callback?" + state + "&handle=h HTTP/1.1\r\nReferer: http://x/?error=1\r\n\r\n", Kind::Refused},
      {"nonce_only_in_a_header", "GET /callback?token=t&handle=h HTTP/1.1\r\nX: ?" + state + "\r\n\r\n",
       Kind::Refused},
      {"nonce_without_data", request_line(state + "&handle=bob"), Kind::Refused},
      {"icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::Refused},
      {"empty", "", Kind::Refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_request(c.request, kNonce).kind, c.expected) << c.name;
  }
  // same_nonce treats two empty strings as equal, so this refusal must come from decide_request's
  // own rule against an empty expected nonce.
  EXPECT_EQ(decide_request(request_line("state=&token=t&handle=h"), "").kind, Kind::Refused)
      << "an empty expected nonce admits nothing";
}

TEST(DecideRequest, RawBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The request is read as UTF-8 with bad bytes replaced before parsing, so the values stored later
  // are always valid text.
  CallbackDecision decision =
      decide_request(request_line("state=" + std::string(kNonce) + "&token=t\xFF&handle=h"), kNonce);
  // The bad byte is replaced rather than refused, so the attempt still signs in.
  ASSERT_EQ(decision.kind, CallbackDecision::Kind::SignedIn);
  EXPECT_EQ(decision.data.token, "t\xEF\xBF\xBD");
}

TEST(SameNonce, EqualOnlyForTheSameText) {
  // Equal only for identical length and bytes: prefixes and extensions differ, and two empty
  // strings are equal.
  EXPECT_TRUE(same_nonce("abc", "abc"));
  EXPECT_FALSE(same_nonce("abd", "abc"));
  EXPECT_FALSE(same_nonce("ab", "abc"));
  EXPECT_FALSE(same_nonce("abcd", "abc"));
  EXPECT_TRUE(same_nonce("", ""));
}

TEST(SignInAddress, EncodesTheCallbackAddressWithItsNonce) {
  // The callback sits on localhost at the given port, with the nonce as state. sign_in_address
  // percent-encodes that whole address as redirect, so its '?' and '=' do not split the service's
  // own query, and then adds app=kinlet.
  EXPECT_EQ(callback_address(54321, "n0nce"), "http://localhost:54321/callback?state=n0nce");
  EXPECT_EQ(
      sign_in_address("https://kinlet.test", 54321, "n0nce"),
      "https://kinlet.test/api/auth/github?redirect=http%3A%2F%2Flocalhost%3A54321%2Fcallback%3Fstate%3Dn0nce"
      "&app=kinlet");
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  // Unreserved characters pass through; every other byte becomes '%' and two upper-case hex
  // digits, byte by byte for multi-byte text, so space gives %20 and '%' gives %25.
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode(" /:?&=+%"), "%20%2F%3A%3F%26%3D%2B%25");
  EXPECT_EQ(percent_encode("\xC3\xA9\xFF"), "%C3%A9%FF");
}

TEST(Responses, SuccessPageNamesTheHandleEscaped) {
  // The handle is HTML-escaped, with < > & " ' each turned into an entity, so markup in a handle
  // shows as text.
  const std::string response = success_response("<b>&\"o'");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n<!DOCTYPE html>";
  EXPECT_EQ(response.substr(0, head.size()), head);
  EXPECT_NE(
      response.find(
          "<h1>\xE2\x9C\x93</h1><p>Logged in as @&lt;b&gt;&amp;&quot;o&#39;. You can close this tab.</p>"),
      std::string::npos);
  EXPECT_TRUE(response.ends_with("</p></div></body></html>"));
  // There is no Content-Length; with Connection: close, the body ends when the connection closes.
  EXPECT_EQ(response.find("Content-Length"), std::string::npos);
}

TEST(Responses, FailurePage) {
  // The failure page is a fixed response and names no cause.
  EXPECT_EQ(
      failure_response(),
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<!DOCTYPE html><html><head><style>body { font-family: ui-monospace, monospace; background: #0a0a0a; "
      "color: #FF0088; display: flex; justify-content: center; align-items: center; height: 100vh; margin: "
      "0; "
      "}</style></head><body><p>Login failed. Please try again.</p></body></html>");
}

}  // namespace
}  // namespace kinlet::auth
