/*
 * Checks how file names map to languages and messages to topics by plain substring tests, how
 * ASCII-only lower-casing behaves, and how Tally ranks counts and keeps the top five.
 */
#include "context_extractor/keyword_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context_extractor/ranking.h"

namespace kinlet::context {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct LanguageCase {
  const char* file;
  std::vector<std::string_view> languages;
};

// "lib.rs" gives nothing while "cargo.toml" gives Rust, and folder names in a path add languages
// too, so matching looks at substrings anywhere in the name, not at extensions.
TEST(LanguagesOf, PlainSubstringTestsOnTheLowerCasedName) {
  const LanguageCase cases[] = {
      {"a.ts", {"TypeScript"}},
      {"main.tsx", {"TypeScript"}},
      {"lib.rs", {}},
      {"cargo.toml", {"Rust"}},
      {"app.json", {"JavaScript"}},
      {"view.jsx", {"React", "JavaScript"}},
      {"/users/x/rust-node/app.py", {"Rust", "Python", "JavaScript"}},
      {"index.html", {"HTML/CSS"}},
      {"token.sol", {"Solidity"}},
      {"swiftui/view.swift", {"Swift"}},
      {"readme.md", {}},
  };
  for (const auto& c : cases) EXPECT_THAT(languages_of(c.file), ElementsAreArray(c.languages)) << c.file;
}

struct TopicCase {
  const char* message;
  std::vector<std::string_view> topics;
};

// "latest" holds "test", "rapid" holds "api" and "build" holds "ui", so keywords match inside
// words; a repeated keyword still counts once.
TEST(TopicsOf, EachKeywordOncePerMessageWithoutWordBoundaries) {
  const TopicCase cases[] = {
      {"please fix the login test", {"test", "login"}},
      {"test test test", {"test"}},
      {"the latest", {"test"}},
      {"rapid", {"api"}},
      {"admin", {"dm"}},
      {"build", {"ui", "build"}},
      {"hello", {}},
  };
  for (const auto& c : cases) EXPECT_THAT(topics_of(c.message), ElementsAreArray(c.topics)) << c.message;
}

TEST(AsciiLowercase, LowersAsciiOnlyAndKeepsLength) {
  // Only ASCII letters change; the multi-byte sequences pass through untouched, so the length in
  // bytes stays the same.
  EXPECT_EQ(ascii_lowercase("Cargo.TOML \xC3\x89t\xC3\xA9"), "cargo.toml \xC3\x89t\xC3\xA9");
}

// Worked numbers: g ends at 1 + 5 = 6 and c at 1 + 2 = 3, the rest at 1; after g and c, the ties
// a, b and d follow in the order first counted, and the cut at five drops e, f.
TEST(Tally, RanksByCountKeepsFirstCountedOrderForTiesAndTakesFive) {
  Tally tally;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) tally.add(name);
  tally.add("g", 5);
  tally.add("c", 2);
  EXPECT_THAT(tally.top(), ElementsAre("g", "c", "a", "b", "d"));
  EXPECT_EQ(tally.count_of("g"), 6u);
  EXPECT_TRUE(Tally().top().empty());
}

}  // namespace
}  // namespace kinlet::context
