// Read-only access to the recorder's activity database: a connection per call, statements that
// finalize themselves, and column readers that turn NULLs and values of the wrong kind into "none".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context_extractor/read_options.h"

namespace kinlet::context {

// One connection, used by one thread only (opened without SQLite's mutex) and closed when the object
// goes away.
class ActivityDb {
 public:
  // Opens an existing file read-only, never creating it, with extended result codes and the busy
  // timeout of `options`. None when the file is missing or SQLite refuses it.
  static std::optional<ActivityDb> open(const std::filesystem::path& path, const ReadOptions& options);

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit ActivityDb(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

// A prepared statement. Every call reports failure as a value; nothing throws.
class Query {
 public:
  // None when the statement cannot be prepared (missing table or column, for one).
  static std::optional<Query> prepare(const ActivityDb& db, std::string_view sql);

  bool bind(int index, std::string_view text);
  bool bind(int index, int64_t value);

  enum class Step { Row, Done, Failed };
  // A failed step (a lock held past the busy timeout, a corrupt page) ends the result set: callers
  // keep the rows they already have and stop.
  Step step();

  // The column as text: none for NULL, for values stored as another kind, and for text that is not
  // valid UTF-8 (it could not be sent on as JSON).
  std::optional<std::string> text(int column) const;
  // The column as a signed 64-bit integer: none unless SQLite holds an integer there.
  std::optional<int64_t> integer(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  explicit Query(sqlite3_stmt* statement) : statement_(statement) {}
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace kinlet::context
