// The route table. Each family adds rows, and a row says everything about serving its method and
// path: who may call, what body it takes, where it is answered, on which listener, whether it
// counts against the request rate and the family's write allowance, and its handler. Handlers are
// free functions of the shared dependencies and the call, so the table is plain data that exists
// before any instance does (the --help text lists its write families).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "service/src/http/types.h"

namespace quarn {

struct Deps;

enum class Access {
  anyone,                 // no sign-in needed
  caller,                 // a bearer token in the Authorization header
  caller_token_in_query,  // the same, or `token` in the query (event streams opened by a browser)
};
enum class Body { none, json_object };

// Which thread makes a row's answer.
enum class Served {
  worker,     // the worker pool: the handler may block on storage
  io_thread,  // the I/O thread, at once: the handler answers from memory and takes no sign-in or body
  // The I/O thread when `cached` answers from memory for a caller whose token was checked a moment
  // ago; otherwise the worker pool with `handler`.
  cache_first,
};

// Which listener serves a row's path; elsewhere the path is 404.
enum class Listener {
  public_only,
  operators,  // the operators' listener (--metrics-listen), or the public one when there is none
  both,
};

// What a handler is given: the request, the caller's handle and the parsed body.
struct Call {
  const HttpRequest& request;
  std::string me;
  nlohmann::json body = nlohmann::json::object();
  // A query value as sent (percent-decoded), or empty text.
  std::string query(const std::string& key) const {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
  }
};

using Handler = HttpResponse (*)(Deps&, const Call&);
using StreamOpener = std::variant<StreamGrant, HttpResponse> (*)(Deps&, const Call&);
// The answer from memory, or nothing when memory does not hold it.
using CachedHandler = std::optional<HttpResponse> (*)(Deps&, const Call&);

struct Route {
  std::string method;
  // Exact, or ending in one "/:name" segment that matches any single non-empty segment.
  std::string path;
  Access access = Access::caller;
  Body body = Body::none;
  Handler handler = nullptr;
  StreamOpener stream = nullptr;   // instead of `handler` for an event stream
  CachedHandler cached = nullptr;  // with Served::cache_first
  Served served = Served::worker;
  Listener listener = Listener::public_only;
  bool rate_limited = true;  // counted against the per-token and per-address request rate (--rate-limit)
  // Non-empty: each call counts against the caller's allowance for this family (--write-rate),
  // named so in the --help text.
  std::string write_family = {};
};

// A family's periodic clean-up of its old rows; `what` names it in the line logged when it fails.
struct Cleanup {
  const char* what;
  kinlet::Status (*run)(Deps&, std::int64_t now);
  // Run every few seconds rather than with the clean-up of old rows: for work due within seconds.
  bool frequent = false;
};

// Where a request lands in the table.
struct RouteMatch {
  const Route* row = nullptr;  // the row for the request's method and path
  // The first row for the request's path, whatever its method: the path's name, listener and
  // request-rate decision (the rows of one path agree on them).
  const Route* path_row = nullptr;

  // The pattern a request is counted and logged under (never its query or ids); "other" for none.
  const std::string& name() const;
  bool opens_stream() const { return row && row->stream; }
};

class RouteTable {
 public:
  void add(Route row) { rows_.push_back(std::move(row)); }
  void add_cleanup(Cleanup cleanup) { cleanups_.push_back(cleanup); }

  RouteMatch match(const HttpRequest& request) const;
  const std::vector<Route>& rows() const { return rows_; }
  const std::vector<Cleanup>& cleanups() const { return cleanups_; }
  // The rows' methods in the order they first appear, then the preflight's own: what CORS allows.
  std::string cors_methods() const;
  // The rows' write families in the order they first appear.
  std::vector<std::string> write_families() const;

 private:
  std::vector<Route> rows_;
  std::vector<Cleanup> cleanups_;
};

bool path_matches(std::string_view pattern, std::string_view path);

}  // namespace quarn
