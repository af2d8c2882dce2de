// Where a presence answer stands: the database's lineage, the last presence change it includes, and
// when it was built. Clients hold it as an opaque text and hand it back to ask for what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct PresenceVersion {
  std::string lineage;  // 16 hexadecimal digits, one per database
  std::int64_t seq = 0;
  std::int64_t at = 0;  // epoch ms

  bool operator==(const PresenceVersion&) const = default;
};

// "<lineage>.<seq>.<at>", the numbers in base 36.
std::string version_text(const PresenceVersion& v);
// Only the exact form version_text writes; anything else is none.
std::optional<PresenceVersion> parse_version(std::string_view text);

}  // namespace quarn
