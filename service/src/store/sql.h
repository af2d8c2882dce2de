// The small SQL surface the store needs, shared by the SQLite and PostgreSQL engines. Statements
// use "?" placeholders; an engine that numbers its parameters translates them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quarn {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

enum class SqlDialect { sqlite, postgres };

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual kinlet::Result<SqlRows> query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  kinlet::Status exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    auto r = query(sql, params);
    if (!r) return kinlet::error(r.error());
    return {};
  }
};

// Hands out connections; blocking calls, meant for the worker threads.
class SqlEngine {
 public:
  virtual ~SqlEngine() = default;
  virtual SqlDialect dialect() const = 0;
  // Runs `work` with a connection held for its whole duration (a transaction fits inside).
  virtual kinlet::Status with_connection(const std::function<kinlet::Status(SqlConnection&)>& work) = 0;
};

kinlet::Result<std::unique_ptr<SqlEngine>> open_sqlite_engine(const std::string& path);
kinlet::Result<std::unique_ptr<SqlEngine>> open_postgres_engine(const std::string& url, int pool_size);

// Applies the schema migrations that the database has not seen yet, in order.
kinlet::Status migrate(SqlEngine& engine);

}  // namespace quarn
