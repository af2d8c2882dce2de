/*
 * Keeps pairings and pair requests in the database. A pairing is two mirrored rows in `pairings`,
 * one per side with the other as `partner`, and a request is one `pair_requests` row keyed by
 * requester, so each user waits on at most one request. `start` and `stop` read and write inside
 * one transaction that, on PostgreSQL, first takes the same advisory transaction lock, so two such
 * changes never interleave. The other methods are single statements, and `start` turns a matching
 * request from the other side into a pairing.
 */
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {
namespace {

// Returns the first column of the first row on the transaction's connection `c`, or empty when no
// row came back.
kinlet::Result<std::optional<std::string>> single_text(SqlConnection& c, const std::string& sql,
                                                       const std::vector<SqlValue>& params) {
  auto r = c.query(sql, params);
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{r->front()[0]};
}

}  // namespace

kinlet::Result<std::optional<std::string>> PairingStore::partner_of(const std::string& handle) {
  // Each side has its own row, so looking up either handle finds the other.
  auto r = db_.run("SELECT partner FROM pairings WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{r->front()[0]};
}

kinlet::Result<std::optional<std::string>> PairingStore::pending_of(const std::string& handle) {
  auto r = db_.run("SELECT partner FROM pair_requests WHERE requester = ?", {handle});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{r->front()[0]};
}

kinlet::Result<PairOutcome> PairingStore::start(const std::string& me, const std::string& them,
                                                const std::string& mode, std::int64_t now) {
  PairOutcome outcome = PairOutcome::pending;
  const bool postgres = db_.dialect() == SqlDialect::postgres;
  auto status = db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    // Two instances handling both sides' requests at once must not both miss the other's request:
    // every pairing change takes one lock (SQLite serialises on its single connection anyway).
    if (postgres) {
      if (auto s = c.exec("SELECT pg_advisory_xact_lock(7275002)"); !s) return s;
    }
    // An existing pairing of the caller is checked first, so asking one's own partner again
    // answers `paired` without writing, and asking anyone else answers `busy_me`.
    auto mine = single_text(c, "SELECT partner FROM pairings WHERE handle = ?", {me});
    if (!mine) return kinlet::error(mine.error());
    if (*mine) {
      outcome = **mine == them ? PairOutcome::paired : PairOutcome::busy_me;
      return {};
    }
    auto theirs = single_text(c, "SELECT partner FROM pairings WHERE handle = ?", {them});
    if (!theirs) return kinlet::error(theirs.error());
    if (*theirs) {
      outcome = PairOutcome::busy_them;
      return {};
    }
    // Only the reverse request, from `them` to the caller, completes a pairing.
    auto asked =
        single_text(c, "SELECT requester FROM pair_requests WHERE requester = ? AND partner = ?", {them, me});
    if (!asked) return kinlet::error(asked.error());
    if (*asked) {
      // Removes any request by either side, not only the two between them, before the two mirrored
      // rows go in.
      if (auto s = c.exec("DELETE FROM pair_requests WHERE requester IN (?, ?)", {me, them}); !s) return s;
      for (const auto& [a, b] : {std::pair{me, them}, std::pair{them, me}}) {
        if (auto s = c.exec("INSERT INTO pairings (handle, partner, mode, since) VALUES (?, ?, ?, ?)",
                            {a, b, mode, now});
            !s) {
          return s;
        }
      }
      outcome = PairOutcome::paired;
      return {};
    }
    // Upsert on `requester`: a new request replaces the caller's earlier one, even to someone
    // else, so if A asks B and then C, only A to C remains.
    outcome = PairOutcome::pending;
    return c.exec(
        "INSERT INTO pair_requests (requester, partner, mode, created_at) VALUES (?, ?, ?, ?) ON CONFLICT "
        "(requester) DO UPDATE SET partner = excluded.partner, mode = excluded.mode, created_at = "
        "excluded.created_at",
        {me, them, mode, now});
  });
  if (!status) return kinlet::error(status.error());
  return outcome;
}

kinlet::Result<PairStop> PairingStore::stop(const std::string& me) {
  PairStop stopped;
  const bool postgres = db_.dialect() == SqlDialect::postgres;
  auto status = db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    if (postgres) {
      if (auto s = c.exec("SELECT pg_advisory_xact_lock(7275002)"); !s) return s;
    }
    auto partner = single_text(c, "SELECT partner FROM pairings WHERE handle = ?", {me});
    if (!partner) return kinlet::error(partner.error());
    stopped.partner = *partner;
    // Deletes both mirrored rows in one statement; requests from others to the caller stay.
    if (auto s = c.exec("DELETE FROM pairings WHERE handle = ? OR partner = ?", {me, me}); !s) return s;
    // RETURNING gives whom the withdrawn request was to, or empty when there was none.
    auto asked = single_text(c, "DELETE FROM pair_requests WHERE requester = ? RETURNING partner", {me});
    if (!asked) return kinlet::error(asked.error());
    stopped.asked = *asked;
    return {};
  });
  if (!status) return kinlet::error(status.error());
  return stopped;
}

kinlet::Result<bool> PairingStore::decline(const std::string& me, const std::string& requester) {
  // RETURNING lets the single delete also tell whether a row matched.
  auto r = db_.run("DELETE FROM pair_requests WHERE requester = ? AND partner = ? RETURNING requester",
                   {requester, me});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<std::vector<PairRequest>> PairingStore::requests_to(const std::string& me) {
  // Newest first, with ties ordered by requester, at most 50 rows.
  auto r = db_.run(
      "SELECT requester, mode, created_at FROM pair_requests WHERE partner = ? ORDER BY created_at DESC, "
      "requester LIMIT 50",
      {me});
  if (!r) return kinlet::error(r.error());
  std::vector<PairRequest> out;
  for (const auto& row : *r)
    out.push_back(PairRequest{row[0].value_or(""), row[1].value_or(""), int_of(row[2])});
  return out;
}

kinlet::Status PairingStore::prune(std::int64_t requests_before) {
  // Strictly older than the cutoff; a request created exactly at it stays.
  return db_.exec("DELETE FROM pair_requests WHERE created_at < ?", {requests_before});
}

}  // namespace quarn
