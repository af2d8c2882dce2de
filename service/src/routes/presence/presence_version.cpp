/*
 * Writes and reads the text form of a PresenceVersion: the lineage, then seq and at in base 36,
 * joined by dots. parse_version accepts only text that version_text can produce, so a version with
 * a 16-digit lowercase hexadecimal lineage and non-negative numbers comes back unchanged after a
 * round trip.
 */
#include "service/src/routes/presence/presence_version.h"

namespace quarn {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kLineageSize = 16;
constexpr std::size_t kMostDigits = 12;  // 36^12 > 2^62: far beyond any sequence or epoch ms

// Digits are written most significant first: 100 is 2*36+28, which gives "2s". Zero and every
// negative number both write "0".
std::string base36(std::int64_t n) {
  if (n <= 0) return "0";
  std::string out;
  for (; n > 0; n /= 36) out.insert(out.begin(), kDigits[static_cast<std::size_t>(n % 36)]);
  return out;
}

std::optional<std::int64_t> from_base36(std::string_view text) {
  // A leading zero is refused unless the number is just "0", so each value has one spelling.
  // Twelve digits at most keep n*36 within int64.
  if (text.empty() || text.size() > kMostDigits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    const auto digit = kDigits.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    n = n * 36 + static_cast<std::int64_t>(digit);
  }
  return n;
}

}  // namespace

std::string version_text(const PresenceVersion& v) {
  return v.lineage + "." + base36(v.seq) + "." + base36(v.at);
}

std::optional<PresenceVersion> parse_version(std::string_view text) {
  const auto first = text.find('.');
  // The first dot must sit at index 16, so the lineage is exactly 16 characters. A third dot lands
  // in the at part and fails there.
  if (first != kLineageSize) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view lineage = text.substr(0, first);
  if (lineage.find_first_not_of(kDigits.substr(0, 16)) != std::string_view::npos) return std::nullopt;
  const auto seq = from_base36(text.substr(first + 1, second - first - 1));
  const auto at = from_base36(text.substr(second + 1));
  if (!seq || !at) return std::nullopt;
  return PresenceVersion{std::string(lineage), *seq, *at};
}

}  // namespace quarn
