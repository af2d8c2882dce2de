// The page's content policy: what it admits is exactly the bundle, the service and the avatar hosts.
#include "shell/content_policy.h"

#include <gtest/gtest.h>

namespace kinlet::shell {
namespace {

// The value of one directive ("connect-src ..." → "..."), or "<absent>".
std::string directive(const std::string& policy, const std::string& name) {
  // The trailing space keeps a name from matching a longer directive that only begins with it, and
  // a directive written with no value never matches.
  const std::string key = name + " ";
  // For "default-src 'none'; script-src 'self'" and "script-src", the first piece fails, at skips
  // the two-character separator, and the second piece returns "'self'"; after the last piece at
  // passes the end and the loop stops.
  for (size_t at = 0; at < policy.size();) {
    size_t end = policy.find("; ", at);
    if (end == std::string::npos) end = policy.size();
    const std::string piece = policy.substr(at, end - at);
    if (piece.starts_with(key)) return piece.substr(key.size());
    at = end + 2;
  }
  return "<absent>";
}

TEST(ContentPolicy, InlineStylesAreAdmittedByTheirExactHash) {
  // Hashes as `openssl dgst -sha256 -binary | base64` gives them for the exact element text.
  const std::string html =
      "<html><head><style>\n  a { color: red; }\n</style><style media=\"x\">b{}</style>"
      "</head><body><style>unterminated";
  // The media attribute does not change the hash, since the second one equals what the next test
  // gets from a bare b{}; the unterminated element yields no hash.
  EXPECT_EQ(inline_style_hashes(html),
            (std::vector<std::string>{"'sha256-IjUMLCVWTvfGVxOJvItPTFv64u9om4ZaKsXOnV0jXgE='",
                                      "'sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans='"}));
  EXPECT_TRUE(inline_style_hashes("<p>no styles</p>").empty());
}

TEST(ContentPolicy, AdmitsTheBundleTheServiceAndAvatarsOnly) {
  const std::string policy = bundle_content_policy("https://quarn.dev", "<style>b{}</style>");
  EXPECT_EQ(directive(policy, "default-src"), "'none'");
  EXPECT_EQ(directive(policy, "script-src"), "'self'");
  // The hash here comes from the style text passed as the second argument.
  EXPECT_EQ(directive(policy, "style-src"), "'self' 'sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans='");
  EXPECT_EQ(directive(policy, "connect-src"), "'self' https://quarn.dev");
  EXPECT_EQ(directive(policy, "img-src"), "'self' data: https://github.com https://*.githubusercontent.com");
  for (const char* none :
       {"object-src", "frame-src", "child-src", "worker-src", "frame-ancestors", "base-uri", "form-action"}) {
    EXPECT_EQ(directive(policy, none), "'none'") << none;
  }
  // No 'unsafe-…' keyword may appear anywhere in the policy.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST(ContentPolicy, AnOriginThatCouldAddSourcesIsLeftOut) {
  for (const char* origin : {"https://quarn.dev; connect-src *", "https://quarn.dev *", "https://a,b", ""}) {
    // An origin holding a separator, a space or a comma, or an empty one, is dropped whole instead
    // of escaped, leaving only 'self'.
    EXPECT_EQ(directive(bundle_content_policy(origin, ""), "connect-src"), "'self'") << origin;
  }
  // A bracketed IPv6 host with a port is still accepted.
  EXPECT_EQ(directive(bundle_content_policy("http://[::1]:8080", ""), "connect-src"),
            "'self' http://[::1]:8080");
}

}  // namespace
}  // namespace kinlet::shell
