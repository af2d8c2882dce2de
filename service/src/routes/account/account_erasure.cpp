#include "service/src/routes/account/account_erasure.h"

#include <nlohmann/json.hpp>

#include "service/src/auth/crypto.h"
#include "service/src/routes/calls/call_store.h"
#include "service/src/routes/messages/message_store.h"
#include "service/src/routes/presence/presence_store.h"

namespace quarn {
namespace {

using nlohmann::json;

class Eraser {
 public:
  Eraser(SqlConnection& c, const std::string& handle, std::int64_t now, Erasure& out)
      : c_(c), me_(handle), now_(now), out_(out) {}

  // The pairing ends for the partner and the requests between the user and anyone are withdrawn,
  // each side told as a stop, a cancel or a decline would tell them.
  kinlet::Status pairing(bool postgres) {
    // The same lock every pairing change takes, so no request lands between the reads and deletes.
    if (postgres) {
      if (auto s = c_.exec("SELECT pg_advisory_xact_lock(7275002)"); !s) return s;
    }
    const std::pair<const char*, const char*> told[] = {
        {"SELECT partner FROM pairings WHERE handle = ?", "ended"},
        {"SELECT partner FROM pair_requests WHERE requester = ?", "cancelled"},
        {"SELECT requester FROM pair_requests WHERE partner = ?", "declined"},
    };
    for (const auto& [who, what] : told) {
      auto rows = c_.query(who, {me_});
      if (!rows) return kinlet::error(rows.error());
      for (const auto& row : *rows) {
        if (auto s = notice(row[0].value_or(""), "pair",
                            {{"paired", false}, {what, true}, {"from", out_.stand_in}});
            !s) {
          return s;
        }
      }
    }
    return run({{"DELETE FROM pairings WHERE handle = ? OR partner = ?", 2},
                {"DELETE FROM pair_requests WHERE requester = ? OR partner = ?", 2}});
  }

  // Calls still under way end for the other side, as a hang-up (or a cancel, still ringing) would.
  kinlet::Status calls() {
    auto live = c_.query(
        "SELECT call_id, caller, callee, status, created_at FROM calls WHERE (caller = ? OR callee = ?) AND "
        "status IN ('ringing', 'answered')",
        {me_, me_});
    if (!live) return kinlet::error(live.error());
    for (const auto& row : *live) {
      const CallRow call{row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or(""),
                         std::nullopt,        std::nullopt,        int_of(row[4])};
      const std::string status = effective_status(call, now_);
      if (status != "ringing" && status != "answered") continue;
      const std::string other = call.caller == me_ ? call.callee : call.caller;
      if (auto s = notice(other, "call_ended",
                          {{"callId", call.id},
                           {"from", out_.stand_in},
                           {"reason", status == "ringing" ? "cancelled" : "hangup"}});
          !s) {
        return s;
      }
    }
    return run(
        {{"DELETE FROM call_candidates WHERE call_id IN (SELECT call_id FROM calls WHERE caller = ? OR "
          "callee = ?)",
          2},
         {"DELETE FROM calls WHERE caller = ? OR callee = ?", 2}});
  }

  kinlet::Status rooms() {
    auto open = c_.query("SELECT room_id FROM watch_rooms WHERE broadcaster = ? AND ended_at IS NULL", {me_});
    if (!open) return kinlet::error(open.error());
    for (const auto& row : *open) out_.rooms.push_back(row[0].value_or(""));
    return run(
        {{"DELETE FROM watch_chunks WHERE room_id IN (SELECT room_id FROM watch_rooms WHERE broadcaster "
          "= ?)",
          1},
         {"DELETE FROM watch_viewers WHERE viewer = ? OR room_id IN (SELECT room_id FROM watch_rooms "
          "WHERE broadcaster = ?)",
          2},
         {"DELETE FROM watch_rooms WHERE broadcaster = ?", 1}});
  }

  kinlet::Status owned() {
    auto blocks = c_.query("SELECT 1 FROM blocks WHERE blocker = ? OR blocked = ? LIMIT 1", {me_, me_});
    if (!blocks) return kinlet::error(blocks.error());
    out_.blocks_changed = !blocks->empty();
    return run({{"DELETE FROM blocks WHERE blocker = ? OR blocked = ?", 2},
                {"DELETE FROM guest_messages WHERE sender = ? OR recipient = ?", 2},
                {"DELETE FROM handoffs WHERE sender = ? OR recipient = ?", 2},
                {"DELETE FROM live_sessions WHERE handle = ?", 1},
                {"DELETE FROM invites WHERE owner = ?", 1}});
  }

  // The user's own notices go; those to others that name them (a message, a typing notice, a
  // pairing) name the stand-in instead, as the messages they point to now do. A handle is letters,
  // digits and dashes, so in the stored JSON it is exactly the quoted text and nothing else matches.
  kinlet::Status notices() {
    if (auto s = run({{"DELETE FROM events WHERE recipient = ?", 1}}); !s) return s;
    const std::string quoted = json(me_).dump();
    return c_.exec("UPDATE events SET data = replace(data, ?, ?) WHERE data LIKE ?",
                   {quoted, json(out_.stand_in).dump(), "%" + quoted + "%"});
  }

  kinlet::Status account() {
    if (auto s = run({{"DELETE FROM tokens WHERE handle = ?", 1}, {"DELETE FROM users WHERE handle = ?", 1}});
        !s)
      return s;
    return c_.exec("INSERT INTO deleted_accounts (handle, deleted_at) VALUES (?, ?)", {out_.stand_in, now_});
  }

 private:
  // Statements whose every parameter is the user's handle, with how many there are.
  kinlet::Status run(std::initializer_list<std::pair<const char*, int>> statements) {
    for (const auto& [sql, count] : statements) {
      if (auto s = c_.exec(sql, std::vector<SqlValue>(static_cast<std::size_t>(count), me_)); !s) return s;
    }
    return {};
  }

  kinlet::Status notice(const std::string& to, const char* kind, const json& data) {
    auto e = EventStore::append_in(c_, to, kind, data.dump(), now_);
    if (!e) return kinlet::error(e.error());
    out_.notices.push_back(std::move(*e));
    return {};
  }

  SqlConnection& c_;
  const std::string& me_;
  std::int64_t now_;
  Erasure& out_;
};

}  // namespace

kinlet::Result<Erasure> erase_account(Database& db, const std::string& handle, std::int64_t now) {
  Erasure out;
  const auto dialect = db.dialect();
  auto status = db.transaction([&](SqlConnection& c) -> kinlet::Status {
    out = Erasure{"deleted-" + random_hex(8), {}, {}, false};
    Eraser erase(c, handle, now, out);
    if (auto s = erase.pairing(dialect == SqlDialect::postgres); !s) return s;
    if (auto s = erase.calls(); !s) return s;
    if (auto s = erase.rooms(); !s) return s;
    if (auto s = erase.owned(); !s) return s;
    if (auto s = forget_listing(c, handle); !s) return s;
    if (auto s = MessageStore::hand_over_in(c, dialect, handle, out.stand_in); !s) return s;
    if (auto s = erase.notices(); !s) return s;
    return erase.account();
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Result<bool> is_stand_in(Database& db, const std::string& handle) {
  auto r = db.run("SELECT 1 FROM deleted_accounts WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

}  // namespace quarn
