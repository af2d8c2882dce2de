/*
 * Keeps calls and their ICE candidates in two tables through the shared Database. Every status
 * change is a conditional UPDATE with RETURNING. The rows that come back tell the caller whether
 * this statement made the change, and a call already ended or rejected is left as it is. The three
 * bulk endings share end_ringing. prune deletes candidates before the calls they hang off.
 */
#include "service/src/routes/calls/call_store.h"

namespace quarn {
namespace {

// Per sender, per call. add_candidate checks it before each insert.
constexpr std::int64_t kMaxCandidatesPerSide = 200;

// Column positions must match the SELECT and RETURNING lists: call_id, caller, callee, status,
// offer_sdp, answer_sdp, created_at. The SDP columns stay optional so a missing offer stays
// absent. Missing text becomes empty.
CallRow row_of(const SqlRow& r) {
  return CallRow{r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or(""), r[4], r[5],
                 int_of(r[6])};
}

}  // namespace

// Derived at read time; the stored row is not changed. Worked example with kRingFor of two
// minutes: a call still ringing after 150 s reads as ended. An answered call 30 minutes old stays
// answered. Past kCallFor, anything but rejected reads as ended.
std::string effective_status(const CallRow& c, std::int64_t now) {
  if (c.status == "ringing" && now - c.created_at > kRingFor) return "ended";
  if (now - c.created_at > kCallFor && c.status != "rejected") return "ended";
  return c.status;
}

kinlet::Status CallStore::create(const CallRow& c) {
  // updated_at starts equal to created_at.
  return db_.exec(
      "INSERT INTO calls (call_id, caller, callee, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
      "?)",
      {c.id, c.caller, c.callee, c.status, c.created_at, c.created_at});
}

kinlet::Result<std::optional<CallRow>> CallStore::find(const std::string& id) {
  auto r = db_.run(
      "SELECT call_id, caller, callee, status, offer_sdp, answer_sdp, created_at FROM calls WHERE call_id "
      "= ?",
      {id});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<CallRow>{};
  return std::optional<CallRow>{row_of(r->front())};
}

kinlet::Result<std::optional<CallRow>> CallStore::ringing_for(const std::string& callee, std::int64_t since) {
  // `since` drops older rows. `offer_sdp IS NOT NULL` means the callee only sees a call once its
  // offer is stored. Newest first, one row.
  auto r = db_.run(
      "SELECT call_id, caller, callee, status, offer_sdp, answer_sdp, created_at FROM calls WHERE callee = "
      "? "
      "AND status = 'ringing' AND offer_sdp IS NOT NULL AND created_at >= ? ORDER BY created_at DESC LIMIT "
      "1",
      {callee, since});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<CallRow>{};
  return std::optional<CallRow>{row_of(r->front())};
}

kinlet::Result<bool> CallStore::post_sdp(const std::string& id, bool answer, const std::string& sdp,
                                         std::int64_t now) {
  // Set only while the call is live, in the same statement that checks it: an answer racing a
  // hang-up either lands before it (and the hang-up ends the call) or finds it over.
  auto r = db_.run(std::string("UPDATE calls SET ") +
                       (answer ? "answer_sdp = ?, status = 'answered'" : "offer_sdp = ?") +
                       ", updated_at = ? WHERE call_id = ? AND status IN ('ringing', 'answered') RETURNING "
                       "call_id",
                   {sdp, now, id});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<bool> CallStore::end(const std::string& id, const std::string& status, std::int64_t now) {
  auto r = db_.run(
      "UPDATE calls SET status = ?, updated_at = ? WHERE call_id = ? AND status IN ('ringing', 'answered') "
      "RETURNING call_id",
      {status, now, id});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<std::vector<CallRow>> CallStore::end_ringing(const std::string& which,
                                                            const std::vector<SqlValue>& params) {
  // `which` is pasted into the SQL text, so it must be a fixed condition whose placeholders come
  // after the leading `now`. The returned rows are only those this statement changed.
  auto r = db_.run("UPDATE calls SET status = 'ended', updated_at = ? WHERE status = 'ringing' AND " + which +
                       " RETURNING call_id, caller, callee, status, offer_sdp, answer_sdp, created_at",
                   params);
  if (!r) return kinlet::error(r.error());
  std::vector<CallRow> out;
  for (const auto& row : *r) out.push_back(row_of(row));
  return out;
}

kinlet::Result<std::vector<CallRow>> CallStore::end_ringing_from(const std::string& caller,
                                                                 std::int64_t now) {
  return end_ringing("caller = ?", {now, caller});
}

kinlet::Result<std::vector<CallRow>> CallStore::end_ringing_between(const std::string& a,
                                                                    const std::string& b, std::int64_t now) {
  // a, b, b, a cover both directions after `now`.
  return end_ringing("((caller = ? AND callee = ?) OR (caller = ? AND callee = ?))", {now, a, b, b, a});
}

kinlet::Result<std::vector<CallRow>> CallStore::end_unanswered(std::int64_t before, std::int64_t now) {
  return end_ringing("created_at < ?", {now, before});
}

kinlet::Result<bool> CallStore::add_candidate(const std::string& id, const std::string& sender,
                                              const std::string& text) {
  // Counted per side, so one side's flood cannot keep the other's candidates out.
  auto count = db_.run("SELECT COUNT(*) FROM call_candidates WHERE call_id = ? AND sender = ?", {id, sender});
  if (!count) return kinlet::error(count.error());
  // With 200 rows already stored from this sender, the 201st returns false and nothing is
  // inserted.
  if (int_of(count->front()[0]) >= kMaxCandidatesPerSide) return false;
  if (auto s = db_.exec("INSERT INTO call_candidates (call_id, sender, candidate) VALUES (?, ?, ?)",
                        {id, sender, text});
      !s) {
    return kinlet::error(s.error());
  }
  return true;
}

kinlet::Result<SqlRows> CallStore::candidates_from(const std::string& id, const std::string& sender) {
  // Candidates come back in id order. Each call reads one side's candidates only.
  return db_.run("SELECT candidate FROM call_candidates WHERE call_id = ? AND sender = ? ORDER BY id",
                 {id, sender});
}

kinlet::Status CallStore::prune(std::int64_t before) {
  // Candidates go first because they are found through their calls. If the calls were deleted
  // first, no row would select those candidates any more.
  if (auto s = db_.exec(
          "DELETE FROM call_candidates WHERE call_id IN (SELECT call_id FROM calls WHERE created_at < ?)",
          {before});
      !s) {
    // A failure here returns before any call is deleted.
    return s;
  }
  return db_.exec("DELETE FROM calls WHERE created_at < ?", {before});
}

}  // namespace quarn
