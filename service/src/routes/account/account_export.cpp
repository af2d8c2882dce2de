/*
 * Builds the export as JSON text by appending pieces in a fixed order: exportedAt, the profile
 * object, the paged message list, then each entry of parts() in table order. Every table row goes
 * through object_of, which pairs the SELECT's columns by position with a Column list and converts
 * each value by its Kind. The profile query runs first and an unknown user stops the export there.
 * Any failing query abandons the partial text and returns only the error.
 */
#include "service/src/routes/account/account_export.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "service/src/clock.h"

namespace quarn {
namespace {

using nlohmann::json;

// Rows per message page. The loop stops at the first page shorter than this, so 4000 messages take
// pages of 2000, 2000 and then one empty page.
constexpr std::int64_t kMessagesPage = 2000;

// How a stored value is written into the document. Each kind is converted in value_of.
enum class Kind { text, time, number, flag, stored_json };

// A column's JSON key and conversion. Its place in a Part's list must match its place in that
// Part's SELECT.
struct Column {
  const char* key;
  Kind kind;
};

// One part of the document: a query of the user's rows (every "?" is the user's handle) and the key
// each column is written under.
struct Part {
  // The document key that the part is written under, after a comma.
  const char* key;
  // Every "?" is bound to the handle, and append_part counts them from the text, so the SQL may
  // hold no "?" other than placeholders.
  const char* sql;
  // Matched to the selected columns by position, not by name.
  std::vector<Column> columns;
  // When true, only the first row is written, and no rows gives null.
  bool single = false;  // one object, or null, rather than a list
};

// A SQL NULL is null for every kind, so an unread message has readAt null, not a time. A flag is
// true for any nonzero value. Stored JSON is parsed without exceptions, and text that does not
// parse is kept as a JSON string, so one bad row never fails the export.
json value_of(const std::optional<std::string>& v, Kind kind) {
  if (!v) return nullptr;
  switch (kind) {
    case Kind::text:
      return *v;
    case Kind::time:
      return iso8601(int_of(v));
    case Kind::number:
      return int_of(v);
    case Kind::flag:
      return int_of(v) != 0;
    case Kind::stored_json: {
      auto parsed = json::parse(*v, nullptr, false);
      return parsed.is_discarded() ? json(*v) : parsed;
    }
  }
  // Reached only for a value outside the enum's five kinds.
  return nullptr;
}

// Stops at the shorter of columns and row, so a column without a cell is left out of the object
// rather than written as null.
json object_of(const SqlRow& row, const std::vector<Column>& columns) {
  json out = json::object();
  for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i)
    out[columns[i].key] = value_of(row[i], columns[i].kind);
  return out;
}

// The messages SELECT's six columns, in its order.
const std::vector<Column> kMessageColumns = {{"id", Kind::number},      {"from", Kind::text},
                                             {"to", Kind::text},        {"body", Kind::text},
                                             {"createdAt", Kind::time}, {"readAt", Kind::time}};

// After "profile" and "messages", in the document's order.
const std::vector<Part>& parts() {
  // A function-local static, built once on first use and then shared by every export.
  static const std::vector<Part> kParts = {
      {"guestMessages",
       "SELECT id, sender, recipient, message, created_at, delivered_at FROM guest_messages WHERE sender = ? "
       "OR recipient = ? ORDER BY id",
       {{"id", Kind::number},
        {"from", Kind::text},
        {"to", Kind::text},
        {"message", Kind::text},
        {"sentAt", Kind::time},
        {"deliveredAt", Kind::time}}},
      {"handoffs",
       "SELECT id, sender, recipient, summary, context, created_at FROM handoffs WHERE sender = ? OR "
       "recipient = ? ORDER BY created_at, id",
       {{"id", Kind::text},
        {"from", Kind::text},
        {"to", Kind::text},
        {"summary", Kind::text},
        {"context", Kind::text},
        {"createdAt", Kind::time}}},
      {"pairings",
       "SELECT partner, mode, since FROM pairings WHERE handle = ?",
       {{"partner", Kind::text}, {"mode", Kind::text}, {"since", Kind::time}}},
      {"pairRequests",
       "SELECT requester, partner, mode, created_at FROM pair_requests WHERE requester = ? OR partner = ? "
       "ORDER BY created_at, requester",
       {{"from", Kind::text}, {"to", Kind::text}, {"mode", Kind::text}, {"at", Kind::time}}},
      {"calls",
       "SELECT call_id, caller, callee, status, created_at, updated_at FROM calls WHERE caller = ? OR callee "
       "= ? ORDER BY created_at, call_id",
       {{"callId", Kind::text},
        {"caller", Kind::text},
        {"callee", Kind::text},
        {"status", Kind::text},
        {"createdAt", Kind::time},
        {"updatedAt", Kind::time}}},
      {"blocks",
       "SELECT blocked, created_at FROM blocks WHERE blocker = ? ORDER BY blocked",
       {{"handle", Kind::text}, {"createdAt", Kind::time}}},
      {"presence",
       "SELECT working_on, project, mood, sources, client_name, client_version, metadata, is_live, room_id, "
       "updated_at FROM presence WHERE handle = ?",
       {{"workingOn", Kind::text},
        {"project", Kind::text},
        {"mood", Kind::text},
        {"sources", Kind::stored_json},
        {"clientName", Kind::text},
        {"clientVersion", Kind::text},
        {"clientMetadata", Kind::stored_json},
        {"isLive", Kind::flag},
        {"roomId", Kind::text},
        {"updatedAt", Kind::time}},
       true},
      {"sessions",
       "SELECT id, record, updated_at FROM agent_sessions WHERE parent = ? ORDER BY id",
       {{"id", Kind::text}, {"record", Kind::stored_json}, {"updatedAt", Kind::time}}},
      {"liveSession",
       "SELECT record, updated_at FROM live_sessions WHERE handle = ?",
       {{"record", Kind::stored_json}, {"updatedAt", Kind::time}},
       true},
      {"rooms",
       "SELECT room_id, started_at, ended_at FROM watch_rooms WHERE broadcaster = ? ORDER BY started_at, "
       "room_id",
       {{"roomId", Kind::text}, {"startedAt", Kind::time}, {"endedAt", Kind::time}}},
      {"invites",
       "SELECT code, status, created_at FROM invites WHERE owner = ? ORDER BY created_at, code",
       {{"code", Kind::text}, {"status", Kind::text}, {"createdAt", Kind::time}}},
  };
  return kParts;
}

// Writes ,"key": with the key JSON-escaped. The leading comma is right because the profile always
// precedes every part.
void append_key(std::string& out, const char* key) {
  out += ',';
  out += json(key).dump();
  out += ':';
}

kinlet::Status append_part(Database& db, const std::string& handle, const Part& part, std::string& out) {
  // For example, a query with "sender = ? OR recipient = ?" gets two copies of the handle.
  const auto params = static_cast<std::size_t>(std::count(part.sql, part.sql + std::strlen(part.sql), '?'));
  auto rows = db.run(part.sql, std::vector<SqlValue>(params, handle));
  if (!rows) return kinlet::error(rows.error());
  append_key(out, part.key);
  // For a single part, the first row is written and any further rows are ignored.
  if (part.single) {
    out += rows->empty() ? "null" : object_of(rows->front(), part.columns).dump();
    return {};
  }
  out += '[';
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i) out += ',';
    out += object_of((*rows)[i], part.columns).dump();
  }
  out += ']';
  return {};
}

// Every message either way, oldest first, a page at a time.
kinlet::Status append_messages(Database& db, const std::string& handle, std::string& out) {
  // Keyset paging: each page asks for ids above the last one seen, ordered by id, so no row is
  // skipped or repeated between pages. The first page starts after id 0.
  append_key(out, "messages");
  out += '[';
  // Carried across pages so that commas fall only between objects, whatever the page boundaries.
  bool first = true;
  for (std::int64_t after = 0;;) {
    auto page = db.run(
        "SELECT id, sender, recipient, body, created_at, read_at FROM messages WHERE id > ? AND (sender = ? "
        "OR recipient = ?) ORDER BY id LIMIT ?",
        {after, handle, handle, kMessagesPage});
    if (!page) return kinlet::error(page.error());
    for (const auto& row : *page) {
      if (!first) out += ',';
      first = false;
      out += object_of(row, kMessageColumns).dump();
    }
    // A short page is the last page.
    if (static_cast<std::int64_t>(page->size()) < kMessagesPage) break;
    // The next page starts after this page's highest id, which is its last row because of ORDER BY
    // id.
    after = int_of(page->back()[0]);
  }
  out += ']';
  return {};
}

}  // namespace

// The now parameter is written only as exportedAt. No query is filtered by it.
kinlet::Result<std::string> export_account(Database& db, const std::string& handle, std::int64_t now) {
  auto profile =
      db.run("SELECT handle, display_name, first_seen, invisible, paused_until FROM users WHERE handle = ?",
             {handle});
  if (!profile) return kinlet::error(profile.error());
  if (profile->empty()) return kinlet::error("no such user");
  // pausedUntil stays raw epoch milliseconds, unlike the ISO times elsewhere, and is null when the
  // stored column is NULL.
  json head = object_of(profile->front(), {{"handle", Kind::text},
                                           {"displayName", Kind::text},
                                           {"firstSeen", Kind::time},
                                           {"invisible", Kind::flag},
                                           {"pausedUntil", Kind::number}});
  // The document is assembled by hand so that rows are dumped one at a time into a single string.
  std::string out = "{\"exportedAt\":" + json(iso8601(now)).dump() + ",\"profile\":" + head.dump();
  if (auto s = append_messages(db, handle, out); !s) return kinlet::error(s.error());
  for (const auto& part : parts()) {
    if (auto s = append_part(db, handle, part, out); !s) return kinlet::error(s.error());
  }
  out += '}';
  return out;
}

}  // namespace quarn
