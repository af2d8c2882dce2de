// A validating JSON scanner that keeps the document as text. The agent's configuration belongs to
// the user and to the agent: rewriting it through a parsed value would re-sort it, collapse
// duplicate keys and change numbers a double cannot hold (123456789012345678901234567890, 1e-400).
// Instead the installer finds where its entry goes and edits only that span of the original text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kinlet::mcp_setup {

// [begin, end) of a piece of the text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

enum class JsonKind { Object, Array, String, Number, True, False, Null };

struct JsonMember;

struct JsonValueSpan {
  JsonKind kind = JsonKind::Null;
  TextSpan span;
  std::vector<JsonMember> members;  // objects only, in text order
};

struct JsonMember {
  std::string key;    // decoded (escapes resolved)
  TextSpan key_span;  // the key including its quotes
  JsonValueSpan value;
};

// Scans a whole document (RFC 8259; a leading UTF-8 byte order mark is allowed). Members are
// recorded for objects down to `member_depth` levels (1: the top-level object's members only).
// Refuses text that is not UTF-8, not JSON, nested deeper than 512 levels, or has an object with the
// same key twice (readers disagree about which one counts). The error says what and where
// ("... at line L, column C").
Result<JsonValueSpan> scan_json(std::string_view text, int member_depth);

// The member named `key`, or null.
const JsonMember* find_member(const JsonValueSpan& object, std::string_view key);

}  // namespace kinlet::mcp_setup
