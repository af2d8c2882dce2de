#include "mcp_setup/lossy_utf8.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace kinlet::mcp_setup {
namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(LossyUtf8, ReplacesEachMaximalBadSubsequenceOnce) {
  const std::vector<LossyCase> cases = {
      {"ascii", "GET /callback", "GET /callback"},
      {"valid_multibyte", "h\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "h\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"lone_continuation",
       "a\x80"
       "b",
       "a" + R + "b"},
      {"invalid_lead", "\xFF\xFE", R + R},
      {"truncated_three_byte", "\xE2\x9C", R},
      {"truncated_then_ascii", "\xE2\x9Cx", R + "x"},
      {"truncated_four_byte", "\xF0\x9F\x98 ok", R + " ok"},
      {"overlong_two_byte", "\xC0\xAF", R + R},
      {"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above_max", "\xF4\x90\x80\x80", R + R + R + R},
      {"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const std::string out = to_utf8_lossy(c.bytes);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(out)) << c.name;
  }
}

TEST(LossyUtf8, PathWithInvalidBytesBecomesValidText) {
  EXPECT_EQ(path_text(std::filesystem::path("/home/x\xFFy/.claude.json")), "/home/x" + R + "y/.claude.json");
}

}  // namespace
}  // namespace kinlet::mcp_setup
