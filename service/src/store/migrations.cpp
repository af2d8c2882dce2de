// Versioned schema. Each entry runs once, in order, inside a transaction; its number is recorded in
// schema_migrations. Never edit an applied entry: add a new one. "{{serial}}" is the dialect's
// auto-numbered primary key; "{{random_id}}" is 16 random hexadecimal digits made by the database.
#include <chrono>
#include <string_view>
#include <utility>

#include "service/src/store/sql.h"

namespace quarn {
namespace {

struct Migration {
  int version;
  const char* statements;
  // What PostgreSQL runs instead, where the engines differ (full-text search); null when both run
  // `statements`.
  const char* postgres_statements = nullptr;
};

constexpr Migration kMigrations[] = {
    {1, R"SQL(
CREATE TABLE users (
  handle TEXT PRIMARY KEY,
  display_name TEXT,
  first_seen BIGINT NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  handle TEXT NOT NULL REFERENCES users(handle),
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tokens_by_handle ON tokens(handle);
CREATE TABLE presence (
  handle TEXT PRIMARY KEY REFERENCES users(handle),
  working_on TEXT,
  project TEXT,
  mood TEXT,
  sources TEXT NOT NULL,
  client_name TEXT,
  client_version TEXT,
  metadata TEXT,
  is_live INTEGER NOT NULL DEFAULT 0,
  room_id TEXT,
  updated_at BIGINT NOT NULL
);
CREATE TABLE agent_sessions (
  id TEXT PRIMARY KEY,
  parent TEXT NOT NULL REFERENCES users(handle),
  record TEXT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE TABLE messages (
  id {{serial}},
  sender TEXT NOT NULL,
  recipient TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  read_at BIGINT
);
CREATE INDEX messages_by_pair ON messages(sender, recipient, id);
CREATE INDEX messages_unread ON messages(recipient, read_at);
CREATE TABLE events (
  id {{serial}},
  recipient TEXT NOT NULL,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX events_by_recipient ON events(recipient, id);
CREATE TABLE invites (
  code TEXT PRIMARY KEY,
  owner TEXT NOT NULL REFERENCES users(handle),
  status TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX invites_by_owner ON invites(owner);
)SQL"},
    {2, R"SQL(
CREATE TABLE used_sign_in_states (
  nonce TEXT PRIMARY KEY,
  expires_at BIGINT NOT NULL
);
)SQL"},
    {3, R"SQL(
CREATE TABLE pair_requests (
  requester TEXT PRIMARY KEY,
  partner TEXT NOT NULL,
  mode TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX pair_requests_by_partner ON pair_requests(partner);
CREATE TABLE pairings (
  handle TEXT PRIMARY KEY,
  partner TEXT NOT NULL UNIQUE,
  mode TEXT NOT NULL,
  since BIGINT NOT NULL
);
CREATE TABLE live_sessions (
  handle TEXT PRIMARY KEY,
  record TEXT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE TABLE guest_messages (
  id {{serial}},
  sender TEXT NOT NULL,
  recipient TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  delivered_at BIGINT
);
CREATE INDEX guest_messages_pending ON guest_messages(recipient, delivered_at, id);
CREATE TABLE handoffs (
  id TEXT PRIMARY KEY,
  sender TEXT NOT NULL,
  recipient TEXT NOT NULL,
  summary TEXT NOT NULL,
  context TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX handoffs_by_recipient ON handoffs(recipient, created_at);
CREATE TABLE watch_rooms (
  room_id TEXT PRIMARY KEY,
  broadcaster TEXT NOT NULL,
  started_at BIGINT NOT NULL,
  ended_at BIGINT
);
CREATE INDEX watch_rooms_by_broadcaster ON watch_rooms(broadcaster, ended_at);
CREATE TABLE watch_viewers (
  room_id TEXT NOT NULL,
  viewer TEXT NOT NULL,
  joined_at BIGINT NOT NULL,
  PRIMARY KEY (room_id, viewer)
);
CREATE TABLE watch_chunks (
  id {{serial}},
  room_id TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX watch_chunks_by_room ON watch_chunks(room_id, id);
CREATE TABLE calls (
  call_id TEXT PRIMARY KEY,
  caller TEXT NOT NULL,
  callee TEXT NOT NULL,
  status TEXT NOT NULL,
  offer_sdp TEXT,
  answer_sdp TEXT,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE INDEX calls_by_callee ON calls(callee, created_at);
CREATE TABLE call_candidates (
  id {{serial}},
  call_id TEXT NOT NULL,
  sender TEXT NOT NULL,
  candidate TEXT NOT NULL
);
CREATE INDEX call_candidates_by_call ON call_candidates(call_id, id);
)SQL"},
    {4, R"SQL(
CREATE TABLE agent_sessions_by_owner (
  id TEXT NOT NULL,
  parent TEXT NOT NULL REFERENCES users(handle),
  record TEXT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (parent, id)
);
INSERT INTO agent_sessions_by_owner (id, parent, record, updated_at)
  SELECT id, parent, record, updated_at FROM agent_sessions;
DROP TABLE agent_sessions;
ALTER TABLE agent_sessions_by_owner RENAME TO agent_sessions;
)SQL"},
    {5, R"SQL(
ALTER TABLE tokens ADD COLUMN family TEXT;
ALTER TABLE tokens ADD COLUMN retired INTEGER NOT NULL DEFAULT 0;
CREATE INDEX tokens_by_family ON tokens(family);
)SQL"},
    // Presence changes in commit order: every write that changes an entry or an agent session takes
    // the next `seq` from the clock row (updating that row serialises writers until they commit), and
    // a removal leaves a row in *_left for a while. The lineage names this database: a fresh one has
    // a new lineage, so a version from another database is never read as one of this one.
    {6, R"SQL(
CREATE TABLE presence_clock (
  id INTEGER PRIMARY KEY,
  lineage TEXT NOT NULL,
  seq BIGINT NOT NULL
);
INSERT INTO presence_clock (id, lineage, seq) VALUES (1, {{random_id}}, 0);
ALTER TABLE presence ADD COLUMN seq BIGINT NOT NULL DEFAULT 0;
CREATE INDEX presence_by_seq ON presence(seq);
ALTER TABLE agent_sessions ADD COLUMN seq BIGINT NOT NULL DEFAULT 0;
CREATE INDEX agent_sessions_by_seq ON agent_sessions(seq);
CREATE TABLE presence_left (
  handle TEXT PRIMARY KEY,
  seq BIGINT NOT NULL,
  left_at BIGINT NOT NULL
);
CREATE INDEX presence_left_by_seq ON presence_left(seq);
CREATE TABLE sessions_left (
  parent TEXT NOT NULL,
  id TEXT NOT NULL,
  seq BIGINT NOT NULL,
  left_at BIGINT NOT NULL,
  PRIMARY KEY (parent, id)
);
CREATE INDEX sessions_left_by_seq ON sessions_left(seq);
)SQL"},
    // Full-text search of message bodies. SQLite: an FTS5 index whose content is read through a view
    // (body, and both handles as hexadecimal words so one search can be narrowed to its caller's
    // messages inside the index); the message store adds each new message in the transaction that
    // stores it, and existing ones are indexed here. PostgreSQL: a GIN index on the body's words.
    {7, R"SQL(
CREATE VIEW messages_search_source AS
  SELECT id, body, 'u' || hex(sender) || ' u' || hex(recipient) AS parties FROM messages;
CREATE VIRTUAL TABLE messages_search USING fts5(body, parties, content='messages_search_source', content_rowid='id');
INSERT INTO messages_search (messages_search) VALUES ('rebuild');
)SQL",
     R"SQL(
CREATE INDEX messages_search ON messages USING GIN (to_tsvector('simple', body));
)SQL"},
    // Blocks: each row is one user's block of another, which only the blocker sees or removes; the
    // second index answers "who blocked me" for checks that look both ways.
    {8, R"SQL(
CREATE TABLE blocks (
  blocker TEXT NOT NULL,
  blocked TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (blocker, blocked)
);
CREATE INDEX blocks_by_blocked ON blocks(blocked, blocker);
)SQL"},
    // The sender's own id for a message, so that sending it again (a retry after an answer that was
    // lost) finds the message already stored instead of storing it twice. Older rows have none.
    {9, R"SQL(
ALTER TABLE messages ADD COLUMN client_id TEXT;
CREATE UNIQUE INDEX messages_by_client ON messages(sender, client_id);
)SQL"},
    // Who may see a user in the presence list, set by the user and enforced whatever client publishes
    // for them: invisible takes them out of everyone else's list; a pause until a time (epoch ms)
    // shows only whether they are online or away.
    {10, R"SQL(
ALTER TABLE users ADD COLUMN invisible INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN paused_until BIGINT;
)SQL"},
    // Deleted accounts. What others exchanged with a deleted user stays theirs, under a fresh handle
    // that names nobody ("deleted-" and random digits), listed here so it is never signed into and
    // reads as "deleted user". The presence clock's horizon is the first change from which what
    // changed can be told: deleting an account leaves no row naming the user, so versions before it
    // are answered with the whole list.
    {11, R"SQL(
CREATE TABLE deleted_accounts (
  handle TEXT PRIMARY KEY,
  deleted_at BIGINT NOT NULL
);
ALTER TABLE presence_clock ADD COLUMN horizon BIGINT NOT NULL DEFAULT 0;
)SQL"},
    // Stream event ids in commit order, without holes: each event takes the next number from the
    // clock row in the transaction that stores it, so a later commit always has the larger id (a
    // stream resuming after an id has seen everything before it) and a rollback gives its number
    // back. The clock starts after every id handed out so far, so ids already held by readers keep
    // their place.
    {12, R"SQL(
CREATE TABLE event_clock (
  id INTEGER PRIMARY KEY,
  last BIGINT NOT NULL
);
INSERT INTO event_clock (id, last) SELECT 1, MAX(n) FROM (
  SELECT COALESCE(MAX(id), 0) AS n FROM events
  UNION ALL SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = 'events') AS handed_out;
)SQL",
     R"SQL(
CREATE TABLE event_clock (
  id INTEGER PRIMARY KEY,
  last BIGINT NOT NULL
);
INSERT INTO event_clock (id, last) SELECT 1, MAX(n) FROM (
  SELECT COALESCE(MAX(id), 0) AS n FROM events
  UNION ALL SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM events_id_seq) AS handed_out;
)SQL"},
};

std::vector<std::string> split_statements(std::string text, SqlDialect dialect) {
  const bool sqlite = dialect == SqlDialect::sqlite;
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"{{serial}}", sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY"},
      {"{{random_id}}", sqlite ? "lower(hex(randomblob(8)))"
                               : "substr(md5(random()::text || clock_timestamp()::text), 1, 16)"}};
  for (const auto& [name, value] : placeholders) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1) {
    std::string statement = text.substr(start, semi - start);
    if (statement.find_first_not_of(" \n\t") != std::string::npos) out.push_back(statement);
  }
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

kinlet::Status migrate(SqlEngine& engine) {
  const auto dialect = engine.dialect();
  return engine.with_connection([&](SqlConnection& c) -> kinlet::Status {
    // Two instances starting together must not both apply a migration.
    if (dialect == SqlDialect::postgres) {
      if (auto s = c.exec("SELECT pg_advisory_lock(7275001)"); !s) return s;
    }
    auto body = [&]() -> kinlet::Status {
      if (auto s = c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                          "applied_at BIGINT NOT NULL)");
          !s) {
        return s;
      }
      auto applied = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
      if (!applied) return kinlet::error(applied.error());
      const int current = std::stoi(applied->at(0).at(0).value_or("0"));
      for (const auto& m : kMigrations) {
        if (m.version <= current) continue;
        if (auto s = c.exec("BEGIN"); !s) return s;
        const char* statements =
            dialect == SqlDialect::postgres && m.postgres_statements ? m.postgres_statements : m.statements;
        for (const auto& statement : split_statements(statements, dialect)) {
          if (auto s = c.exec(statement); !s) {
            (void)c.exec("ROLLBACK");
            return kinlet::error("migration " + std::to_string(m.version) + ": " + s.error());
          }
        }
        if (auto s = c.exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                            {std::int64_t{m.version}, now_ms()});
            !s) {
          (void)c.exec("ROLLBACK");
          return s;
        }
        if (auto s = c.exec("COMMIT"); !s) return s;
      }
      return {};
    };
    auto status = body();
    if (dialect == SqlDialect::postgres) (void)c.exec("SELECT pg_advisory_unlock(7275001)");
    return status;
  });
}

}  // namespace quarn
