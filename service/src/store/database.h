// The one handle on the SQL engine that every family's repository runs its statements through.
// Blocking: call it from the worker threads, never from an I/O thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "service/src/store/sql.h"

namespace quarn {

class Database {
 public:
  explicit Database(std::unique_ptr<SqlEngine> engine) : engine_(std::move(engine)) {}

  SqlDialect dialect() const { return engine_->dialect(); }
  kinlet::Status ping();
  // One statement on a connection of its own.
  kinlet::Result<SqlRows> run(const std::string& sql, const std::vector<SqlValue>& params = {});
  kinlet::Status exec(const std::string& sql, const std::vector<SqlValue>& params = {});
  // `work` between BEGIN and COMMIT on one connection; any failure rolls back.
  kinlet::Status transaction(const std::function<kinlet::Status(SqlConnection&)>& work);

 private:
  std::unique_ptr<SqlEngine> engine_;
};

// Column readers shared by the repositories.
inline std::int64_t int_of(const std::optional<std::string>& v) {
  return v ? std::stoll(*v) : 0;
}
inline SqlValue nullable(const std::optional<std::string>& v) {
  return v ? SqlValue(*v) : SqlValue(nullptr);
}

}  // namespace quarn
