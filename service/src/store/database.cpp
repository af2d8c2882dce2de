/*
 * Every statement goes through engine_->with_connection: run borrows a connection for one query
 * and carries its rows out through a captured result, exec runs the same path and drops the rows,
 * and transaction holds one connection for BEGIN, the caller's work and COMMIT.
 */
#include "service/src/store/database.h"

namespace quarn {

kinlet::Result<SqlRows> Database::run(const std::string& sql, const std::vector<SqlValue>& params) {
  kinlet::Result<SqlRows> out{SqlRows{}};
  auto status = engine_->with_connection([&](SqlConnection& c) -> kinlet::Status {
    // The query's own error is passed back as the callback's status. An error from with_connection
    // itself is returned even if no query ran.
    out = c.query(sql, params);
    if (!out) return kinlet::error(out.error());
    return {};
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Status Database::exec(const std::string& sql, const std::vector<SqlValue>& params) {
  auto r = run(sql, params);
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Database::ping() {
  return exec("SELECT 1");
}

kinlet::Status Database::transaction(const std::function<kinlet::Status(SqlConnection&)>& work) {
  return engine_->with_connection([&](SqlConnection& c) -> kinlet::Status {
    if (auto s = c.exec("BEGIN"); !s) return s;
    auto status = work(c);
    if (!status) {
      (void)c.exec("ROLLBACK");
      return status;
    }
    // A failed COMMIT is followed by a ROLLBACK whose result is ignored, and the commit's error is
    // what the caller sees.
    if (auto s = c.exec("COMMIT"); !s) {
      (void)c.exec("ROLLBACK");
      return s;
    }
    return {};
  });
}

}  // namespace quarn
