// SQLite engine: one connection in WAL mode, serialised by a mutex. Writes are short, so a single
// connection keeps the engine simple and avoids busy errors between our own connections.
#include <sqlite3.h>

#include <mutex>

#include "service/src/store/sql.h"

namespace quarn {
namespace {

// Wraps a sqlite3 handle owned by SqliteEngine. Each query prepares, binds, steps to completion
// and finalizes its own statement.
class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  kinlet::Result<SqlRows> query(const std::string& sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in sql is compiled, since the tail pointer is not asked for.
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      return kinlet::error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
    }
    // The guard finalizes the statement on every return path, including step errors.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        // SQLITE_TRANSIENT makes SQLite copy the text. Parameter i binds to index i + 1 because
        // SQLite counts from 1, and a null parameter binds SQL NULL.
        sqlite3_bind_text(raw, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        sqlite3_bind_int64(raw, index, *number);
      } else {
        sqlite3_bind_null(raw, index);
      }
    }
    SqlRows rows;
    for (;;) {
      const int rc = sqlite3_step(raw);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return kinlet::error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
      SqlRow row;
      const int columns = sqlite3_column_count(raw);
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          // Every non-null column is read as text, so an integer comes back as its decimal string,
          // as in the PostgreSQL engine. sqlite3_column_text is called before sqlite3_column_bytes
          // so the byte count refers to the converted text.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  sqlite3* db_;
};

// db_ is declared before connection_, so the handle outlives the connection that uses it. mutex_
// serialises all use of the one connection, since it is opened without SQLite's own locking.
class SqliteEngine final : public SqlEngine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db, &sqlite3_close), connection_(db) {}
  SqlDialect dialect() const override { return SqlDialect::sqlite; }
  kinlet::Status with_connection(const std::function<kinlet::Status(SqlConnection&)>& work) override {
    std::lock_guard lock(mutex_);
    return work(connection_);
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_;
  SqliteConnection connection_;
  std::mutex mutex_;
};

}  // namespace

kinlet::Result<std::unique_ptr<SqlEngine>> open_sqlite_engine(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    return kinlet::error("cannot open " + path + ": " + message);
  }
  auto engine = std::make_unique<SqliteEngine>(raw);
  // A database locked elsewhere, as by another process, is retried for up to 5000 ms before a
  // statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  auto status = engine->with_connection([](SqlConnection& c) -> kinlet::Status {
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
      if (auto s = c.exec(pragma); !s) return s;
    }
    return {};
  });
  if (!status) return kinlet::error(status.error());
  return std::unique_ptr<SqlEngine>(std::move(engine));
}

}  // namespace quarn
