/*
 * Wraps SQLite for read-only access to one database file. ActivityDb::open opens the file
 * read-only with extended result codes and a busy timeout, Query::prepare compiles one statement
 * on it, bind sets parameters, step advances, and text and integer read the current row. Each
 * wrapper takes over its raw handle right after the SQLite call, so every early return releases
 * it. Failures surface as nullopt, false or Step::Failed rather than SQLite codes.
 */
#include "context_extractor/activity_db.h"

#include <climits>

#include "common/utf8.h"

namespace kinlet::context {

std::optional<ActivityDb> ActivityDb::open(const std::filesystem::path& path, const ReadOptions& options) {
  std::string name = path.string();
  // This SQLite build reads "file:" names as URIs, whose parameters could change how the file is
  // opened; a plain path must stay a plain path.
  if (name.starts_with("file:")) name.insert(0, "./");
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands out a handle even when opening fails; it must be closed either way.
  ActivityDb db(raw);
  if (opened != SQLITE_OK || raw == nullptr) return std::nullopt;
  if (sqlite3_extended_result_codes(raw, 1) != SQLITE_OK) return std::nullopt;
  const auto timeout_ms = options.busy_timeout.count();
  // SQLite takes an int: a negative timeout becomes 0 and five billion milliseconds becomes
  // INT_MAX.
  const int timeout = timeout_ms < 0 ? 0 : (timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
  if (sqlite3_busy_timeout(raw, timeout) != SQLITE_OK) return std::nullopt;
  return db;
}

std::optional<Query> Query::prepare(const ActivityDb& db, std::string_view sql) {
  // Longer text cannot be passed as SQLite's int length, so it is refused rather than truncated.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Query query(raw);
  if (prepared != SQLITE_OK || raw == nullptr) return std::nullopt;
  return query;
}

bool Query::bind(int index, std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  return sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Query::bind(int index, int64_t value) {
  return sqlite3_bind_int64(statement_.get(), index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

Query::Step Query::step() {
  switch (sqlite3_step(statement_.get())) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    // SQLITE_BUSY after the timeout and every other error code all become Failed.
    default:
      return Step::Failed;
  }
}

std::optional<std::string> Query::text(int column) const {
  sqlite3_stmt* statement = statement_.get();
  // Only a stored TEXT value counts: NULL, integer or real columns give nothing instead of being
  // converted, and invalid UTF-8 gives nothing too.
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (bytes == nullptr) return std::nullopt;  // out of memory while converting
  std::string value(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> Query::integer(int column) const {
  sqlite3_stmt* statement = statement_.get();
  // As with text, another column type gives nothing rather than SQLite's conversion.
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<int64_t>(sqlite3_column_int64(statement, column));
}

}  // namespace kinlet::context
