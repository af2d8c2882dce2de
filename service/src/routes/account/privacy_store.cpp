/*
 * Reads and writes the invisible and paused_until columns of the user's row. A set runs the update
 * and stamp_listing in one transaction, so the change and the listing stamp land together or not
 * at all.
 */
#include "service/src/routes/account/privacy_store.h"

#include "service/src/routes/presence/presence_store.h"

namespace quarn {

kinlet::Result<std::optional<Privacy>> PrivacyStore::of(const std::string& handle) {
  auto r = db_.run("SELECT invisible, paused_until FROM users WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  // An unknown handle yields an empty optional, not an error. Callers substitute a default
  // Privacy.
  if (r->empty()) return std::optional<Privacy>{};
  return std::optional<Privacy>{Privacy{int_of(r->front()[0]) != 0, int_of(r->front()[1])}};
}

kinlet::Status PrivacyStore::set(const std::string& handle, const Privacy& privacy) {
  return db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    // A pause of 0 (or below) is stored as SQL NULL, so "not paused" is NULL in the row.
    const SqlValue until = privacy.paused_until > 0 ? SqlValue{privacy.paused_until} : SqlValue{};
    if (auto s = c.exec("UPDATE users SET invisible = ?, paused_until = ? WHERE handle = ?",
                        {std::int64_t{privacy.invisible ? 1 : 0}, until, handle});
        !s) {
      return s;
    }
    // If stamping fails, its error becomes the transaction's result, so the update is not kept
    // alone.
    return stamp_listing(c, handle);
  });
}

}  // namespace quarn
