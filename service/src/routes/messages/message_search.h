// Full-text search over the caller's own messages. SQLite answers from the FTS5 table
// messages_search (its content is the view messages_search_source), PostgreSQL from the GIN index on
// to_tsvector('simple', body). The searched text is always a bound parameter; for FTS5 it is first
// turned into quoted terms, so no character of it is read as query syntax.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/routes/messages/message_store.h"

namespace quarn {

// Around each hit in a snippet, and where a snippet cuts the message short: plain text, so an app
// shows a snippet as it is.
inline constexpr const char* kHitStart = "\u00ab";  // «
inline constexpr const char* kHitEnd = "\u00bb";    // »
inline constexpr const char* kCut = "\u2026";       // …

struct SearchHit {
  MessageRow message;
  std::string snippet;
};

// The FTS5 query for what a user typed: each whitespace-separated word as a quoted string (its
// quotes doubled), all of them required. Empty when there is no word.
std::string fts5_terms(std::string_view text);
// The token that stands for `handle` in the index's `parties` column: "u" and the handle's bytes in
// hexadecimal, so any handle is one plain word (the migration's view writes the same).
std::string parties_token(std::string_view handle);

class MessageSearch {
 public:
  explicit MessageSearch(Database& db) : db_(db) {}

  // The caller's messages (sent or received) holding every word of `text`, best match first, then
  // newest. `text` must have at least one word.
  kinlet::Result<std::vector<SearchHit>> find(const std::string& me, const std::string& text, int limit);

  // Indexes a message just stored, inside the transaction that stored it. Every insert into
  // messages goes through MessageStore::send, which keeps the SQLite index in step this way;
  // PostgreSQL's index follows the table by itself.
  static kinlet::Status index_in(SqlConnection& c, SqlDialect dialect, std::int64_t id);

 private:
  Database& db_;
};

}  // namespace quarn
