#include "service/src/http/route_table.h"

#include <algorithm>

namespace quarn {

// Runs for every row on every request, so it compares in place and copies nothing.
bool path_matches(std::string_view pattern, std::string_view path) {
  const auto colon = pattern.rfind("/:");
  if (colon == std::string_view::npos) return pattern == path;
  const auto prefix = pattern.substr(0, colon + 1);
  if (path.size() <= prefix.size() || !path.starts_with(prefix)) return false;
  return path.find('/', prefix.size()) == std::string_view::npos;
}

const std::string& RouteMatch::name() const {
  static const std::string kOther = "other";
  return path_row ? path_row->path : kOther;
}

RouteMatch RouteTable::match(const HttpRequest& request) const {
  RouteMatch match;
  for (const auto& row : rows_) {
    if (!path_matches(row.path, request.path)) continue;
    if (!match.path_row) match.path_row = &row;
    if (row.method == request.method) {
      match.row = &row;
      return match;
    }
  }
  return match;
}

namespace {

// Each distinct value of `field` over the rows, in the order it first appears.
std::vector<std::string> distinct(const std::vector<Route>& rows, std::string Route::*field) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    const std::string& value = row.*field;
    if (!value.empty() && std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  }
  return out;
}

}  // namespace

std::string RouteTable::cors_methods() const {
  std::string out;
  for (const auto& method : distinct(rows_, &Route::method)) out += method + ", ";
  return out + "OPTIONS";
}

std::vector<std::string> RouteTable::write_families() const {
  return distinct(rows_, &Route::write_family);
}

}  // namespace quarn
