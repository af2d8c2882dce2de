/*
 * Joins transcription segments into one line of text, and formats the current local time for
 * display.
 */
#include "whisper/chunk_text.h"

#include <ctime>
#include <string_view>

namespace kinlet::whisper {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Compared after trimming and case-sensitively: " ... " is dropped, but "(Silence)" is kept.
bool is_placeholder(std::string_view text) {
  return text == "..." || text == "(silence)" || text == "[BLANK_AUDIO]";
}

}  // namespace

// Example: {"  hi ", none, "...", "there"} gives "hi there", with a single space between kept
// segments.
std::string chunk_text(const std::vector<std::optional<std::string>>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    if (!segment) continue;
    const std::string_view text = trim(*segment);
    if (text.empty() || is_placeholder(text)) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  // "%H:%M:%S" gives eight characters such as 09:05:30, which fit the 16-byte buffer with its
  // terminator.
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace kinlet::whisper
