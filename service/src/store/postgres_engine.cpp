// PostgreSQL engine over libpq: a small pool of connections, each re-established when the server
// went away (a restart of the database costs the requests in flight, not the instance).
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>

#include "service/src/store/sql.h"

namespace quarn {
namespace {

using PgConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// "?" placeholders become "$1", "$2", ... (our statements carry no literal question marks).
std::string number_placeholders(const std::string& sql) {
  // Each "?" becomes "$" plus a running count, so "a = ? AND b = ?" turns into "a = $1 AND b =
  // $2".
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// Holds at most one libpq connection, opened lazily by ensure_open and dropped by run once the
// server reports it bad. in_transaction_ tells query when resending a failed statement is allowed.
class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(std::string url) : url_(std::move(url)), conn_(nullptr, &PQfinish) {}

  // Keeps the current connection while libpq reports it OK, otherwise connects anew. On failure
  // conn_ stays empty so the next call retries; PQconnectdb returns null only when it cannot
  // allocate.
  kinlet::Status ensure_open() {
    if (conn_ && PQstatus(conn_.get()) == CONNECTION_OK) return {};
    conn_.reset(PQconnectdb(url_.c_str()));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) {
      std::string message = conn_ ? PQerrorMessage(conn_.get()) : "out of memory";
      conn_.reset();
      return kinlet::error("postgres connect: " + message);
    }
    // Notices below warning are no longer sent for this session.
    PgResultPtr r(PQexec(conn_.get(), "SET client_min_messages TO warning"), &PQclear);
    return {};
  }

  kinlet::Result<SqlRows> query(const std::string& sql, const std::vector<SqlValue>& params) override {
    auto result = run(sql, params);
    // A connection that died with a server restart is only noticed when used. Outside a
    // transaction the statement never ran, so it is sent once more on a fresh connection.
    if (!result && !conn_ && !in_transaction_) result = run(sql, params);
    // Only the exact texts BEGIN, COMMIT and ROLLBACK move the transaction flag; other spellings
    // leave it unchanged.
    if (result) {
      if (sql == "BEGIN") in_transaction_ = true;
      if (sql == "COMMIT" || sql == "ROLLBACK") in_transaction_ = false;
    } else if (!conn_) {
      in_transaction_ = false;  // the server ended it with the connection
    }
    return result;
  }

 private:
  // Sends every parameter as text through PQexecParams and copies each result cell into a string.
  // A std::nullptr_t parameter keeps a null pointer, which libpq sends as SQL NULL, and texts
  // keeps the strings alive during the call.
  kinlet::Result<SqlRows> run(const std::string& sql, const std::vector<SqlValue>& params) {
    if (auto s = ensure_open(); !s) return kinlet::error(s.error());
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        texts[i] = *text;
        values[i] = texts[i].c_str();
      } else if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*number);
        values[i] = texts[i].c_str();
      }
    }
    const std::string numbered = number_placeholders(sql);
    PgResultPtr result(PQexecParams(conn_.get(), numbered.c_str(), static_cast<int>(params.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0),
                       &PQclear);
    // When the failure also left the connection bad, conn_ is dropped, which is the signal query
    // uses to retry and to clear in_transaction_.
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQerrorMessage(conn_.get());
      if (PQstatus(conn_.get()) != CONNECTION_OK) conn_.reset();
      return kinlet::error("postgres: " + message);
    }
    SqlRows rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                       static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string url_;
  PgConnPtr conn_;
  bool in_transaction_ = false;
};

// all_ owns every connection for the engine's life and free_ lists the idle ones under mutex_.
// size must be at least 1, or with_connection waits forever; open_postgres_engine ensures that.
class PostgresEngine final : public SqlEngine {
 public:
  PostgresEngine(const std::string& url, int size) {
    for (int i = 0; i < size; ++i) {
      auto conn = std::make_unique<PostgresConnection>(url);
      free_.push_back(conn.get());
      all_.push_back(std::move(conn));
    }
  }
  SqlDialect dialect() const override { return SqlDialect::postgres; }

  // Waits until a connection is idle and takes the last one returned. The Return guard's
  // destructor puts it back and wakes one waiter, even when work throws.
  kinlet::Status with_connection(const std::function<kinlet::Status(SqlConnection&)>& work) override {
    PostgresConnection* conn = nullptr;
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [&] { return !free_.empty(); });
      conn = free_.back();
      free_.pop_back();
    }
    struct Return {
      PostgresEngine* engine;
      PostgresConnection* conn;
      ~Return() {
        {
          std::lock_guard lock(engine->mutex_);
          engine->free_.push_back(conn);
        }
        engine->available_.notify_one();
      }
    } give_back{this, conn};
    return work(*conn);
  }

 private:
  std::vector<std::unique_ptr<PostgresConnection>> all_;
  std::vector<PostgresConnection*> free_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace

kinlet::Result<std::unique_ptr<SqlEngine>> open_postgres_engine(const std::string& url, int pool_size) {
  // The SELECT 1 probe makes a bad URL or an unreachable server fail here instead of on the first
  // request.
  auto engine = std::make_unique<PostgresEngine>(url, pool_size < 1 ? 1 : pool_size);
  auto probe = engine->with_connection([](SqlConnection& c) { return c.exec("SELECT 1"); });
  if (!probe) return kinlet::error(probe.error());
  return std::unique_ptr<SqlEngine>(std::move(engine));
}

}  // namespace quarn
