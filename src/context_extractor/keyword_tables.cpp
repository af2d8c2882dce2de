/*
 * Matches lower-cased text against two fixed tables: language markers for transcript file names
 * and topic keywords for prompts. Every test is a plain substring search, and results come out in
 * table order.
 */
#include "context_extractor/keyword_tables.h"

namespace kinlet::context {
namespace {

struct LanguageTest {
  std::string_view language;
  std::array<std::string_view, 3> markers;  // unused places stay empty
};

// Languages with fewer than three markers leave the remaining places as empty views, which
// languages_of skips because an empty marker would match every name.
constexpr std::array<LanguageTest, 8> kLanguages{{
    {"Rust", {"rust", "cargo"}},
    {"TypeScript", {"typescript", ".tsx", ".ts"}},
    {"Python", {"python", ".py"}},
    {"React", {"react", ".jsx"}},
    {"JavaScript", {".js", "node"}},
    {"HTML/CSS", {".html", ".css"}},
    {"Swift", {"swift"}},
    {"Solidity", {".sol"}},
}};

constexpr std::array<std::string_view, 29> kTopics{
    "api",     "auth",        "database",  "deploy",    "test",    "debug",        "refactor", "ui",
    "css",     "performance", "security",  "migration", "webhook", "notification", "search",   "cache",
    "payment", "email",       "presence",  "message",   "dm",      "session",      "avatar",   "login",
    "signup",  "onboarding",  "analytics", "config",    "build"};

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z are shifted, so the bytes of multibyte UTF-8 sequences pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> languages_of(std::string_view lowercase_file_name) {
  std::vector<std::string_view> found;
  for (const auto& test : kLanguages) {
    for (std::string_view marker : test.markers) {
      if (!marker.empty() && lowercase_file_name.find(marker) != std::string_view::npos) {
        // Stopping at the first matching marker lists a language once per name, even when several
        // markers hit, as ".tsx" and ".ts" both do for "app.tsx".
        found.push_back(test.language);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string_view> topics_of(std::string_view lowercase_message) {
  std::vector<std::string_view> found;
  for (std::string_view keyword : kTopics) {
    if (lowercase_message.find(keyword) != std::string_view::npos) found.push_back(keyword);
  }
  return found;
}

}  // namespace kinlet::context
