#include "service/src/routes/messages/message_search.h"

namespace quarn {
namespace {

// The index holds two columns: body, and parties (both handles as parties_token words). Asking for
// the caller's token narrows the match to their messages inside the index, before any row is read or
// ranked; the join still checks sender and recipient, so a token that happened to match elsewhere
// could never widen the answer. bm25 weighs only the body.
constexpr const char* kSqliteSearch =
    "SELECT m.id, m.sender, m.recipient, m.body, m.created_at, m.read_at, "
    "snippet(messages_search, 0, ?, ?, ?, 16) "
    "FROM messages_search JOIN messages m ON m.id = messages_search.rowid "
    "WHERE messages_search MATCH ? AND (m.sender = ? OR m.recipient = ?) "
    "ORDER BY bm25(messages_search, 1.0, 0.0), m.id DESC LIMIT ?";

// plainto_tsquery reads no operators: every word is required, as with FTS5 above. The headline is
// made for the page of hits only, being the costly part.
constexpr const char* kPostgresSearch =
    "SELECT id, sender, recipient, body, created_at, read_at, ts_headline('simple', body, q, ?) "
    "FROM (SELECT m.id, m.sender, m.recipient, m.body, m.created_at, m.read_at, q, "
    "ts_rank(to_tsvector('simple', m.body), q) AS score "
    "FROM messages m, plainto_tsquery('simple', ?) AS q "
    "WHERE to_tsvector('simple', m.body) @@ q AND (m.sender = ? OR m.recipient = ?) "
    "ORDER BY score DESC, m.id DESC LIMIT ?) AS hits "
    "ORDER BY score DESC, id DESC";

std::string headline_options() {
  return std::string("StartSel=") + kHitStart + ", StopSel=" + kHitEnd +
         ", MaxWords=16, MinWords=6, MaxFragments=1, FragmentDelimiter=" + kCut;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string fts5_terms(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_space(text[at])) {
      ++at;
      continue;
    }
    if (!out.empty()) out += ' ';
    out += '"';
    for (; at < text.size() && !is_space(text[at]); ++at) {
      if (text[at] == '"') out += '"';
      out += text[at];
    }
    out += '"';
  }
  return out;
}

std::string parties_token(std::string_view handle) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "u";
  for (unsigned char c : handle) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

kinlet::Result<std::vector<SearchHit>> MessageSearch::find(const std::string& me, const std::string& text,
                                                           int limit) {
  const bool sqlite = db_.dialect() == SqlDialect::sqlite;
  auto rows = sqlite
                  ? db_.run(kSqliteSearch,
                            {kHitStart, kHitEnd, kCut,
                             "parties : \"" + parties_token(me) + "\" AND body : (" + fts5_terms(text) + ")",
                             me, me, std::int64_t{limit}})
                  : db_.run(kPostgresSearch, {headline_options(), text, me, me, std::int64_t{limit}});
  if (!rows) return kinlet::error(rows.error());
  std::vector<SearchHit> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back({message_from(row), row[6].value_or("")});
  return out;
}

kinlet::Status MessageSearch::index_in(SqlConnection& c, SqlDialect dialect, std::int64_t id) {
  if (dialect != SqlDialect::sqlite) return {};
  return c.exec(
      "INSERT INTO messages_search (rowid, body, parties) SELECT id, body, parties FROM "
      "messages_search_source "
      "WHERE id = ?",
      {id});
}

}  // namespace quarn
