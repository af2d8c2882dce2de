/*
 * Scans JSON text once with a single cursor, validating it and recording where each value begins
 * and ends instead of building a value tree. document() checks UTF-8 and skips a byte order mark.
 * value() then dispatches on the first character to object, array, string, literal or number,
 * which all advance the same cursor and recurse with a depth count. The first error ends the scan:
 * stop() records its message with line and column and returns false, which is passed up unchanged
 * until document() turns it into the error. Members are kept only for objects shallower than the
 * requested depth, while duplicate keys are checked at every depth.
 */
#include "mcp_setup/json_spans.h"

#include <set>

#include "common/utf8.h"

namespace kinlet::mcp_setup {
namespace {

// Bounds nesting, and with it the recursion of value(), array() and object().
constexpr int kMaxDepth = 512;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends a code point as UTF-8. Lone surrogates are encoded like any other code point, so two
// keys that differ only there still compare different.
void append_code_point(std::string& out, unsigned cp) {
  // Example: é is 0xE9, below 0x800, so it becomes 0xC3 (0xC0 | 0xE9 >> 6) followed by 0xA9 (0x80
  // | 0x29).
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Scanner {
 public:
  Scanner(std::string_view text, int member_depth) : text_(text), member_depth_(member_depth) {}

  Result<JsonValueSpan> document() {
    if (!is_valid_utf8(text_)) return error("the file is not UTF-8 text");
    // The byte order mark is skipped but stays in the text, so every span still indexes the
    // original bytes.
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    skip_space();
    JsonValueSpan top;
    if (!value(top, 0)) return error(problem_);
    skip_space();
    if (at_ != text_.size()) return fail("unexpected text after the document");
    return top;
  }

 private:
  Error fail(const std::string& what) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < at_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return error(what + " at line " + std::to_string(line) + ", column " + std::to_string(column));
  }

  // Every parsing method returns this false at once, so the first error's message and position are
  // the ones document() reports.
  bool stop(const std::string& what) {
    problem_ = fail(what).message;
    return false;
  }

  bool at_end() const { return at_ >= text_.size(); }
  // The NUL answered past the end matches no expected character, so an unfinished document fails
  // in whichever branch is reading.
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return stop("unexpected character");
    at_ += word.size();
    return true;
  }

  bool value(JsonValueSpan& out, int depth) {
    // The top-level value is depth 0, so depths 0 through 512 are accepted and a value at depth
    // 513 is refused.
    if (depth > kMaxDepth) return stop("nested more than 512 levels deep");
    // The span covers the whole value as written, quotes and brackets included.
    out.span.begin = at_;
    bool ok = false;
    switch (peek()) {
      case '{':
        out.kind = JsonKind::Object;
        ok = object(out, depth);
        break;
      case '[':
        out.kind = JsonKind::Array;
        ok = array(depth);
        break;
      case '"': {
        out.kind = JsonKind::String;
        std::string ignored;
        ok = string(ignored);
        break;
      }
      case 't':
        out.kind = JsonKind::True;
        ok = literal("true");
        break;
      case 'f':
        out.kind = JsonKind::False;
        ok = literal("false");
        break;
      case 'n':
        out.kind = JsonKind::Null;
        ok = literal("null");
        break;
      // Anything else, including a stray '}' or ']', is tried as a number and refused there as an
      // unexpected character.
      default:
        out.kind = JsonKind::Number;
        ok = number();
        break;
    }
    out.span.end = at_;
    return ok;
  }

  bool digits() {
    const size_t start = at_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  // Validated only: the text of a number is never interpreted, so none can change.
  bool number() {
    // Leading zeros are not taken: in "01" the 0 completes the number, and the 1 is then refused
    // by whatever reads next.
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return stop(at_end() ? "unexpected end of the file" : "unexpected character");
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return stop("a number needs digits after its decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return stop("a number needs digits in its exponent");
    }
    return true;
  }

  // Reads exactly four hex digits into one code unit: "00e9" gives 0xE9.
  bool hex4(unsigned& out) {
    if (at_ + 4 > text_.size()) return stop("unfinished \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(text_[at_ + static_cast<size_t>(i)]);
      if (d < 0) return stop("bad \\u escape");
      out = out * 16 + static_cast<unsigned>(d);
    }
    at_ += 4;
    return true;
  }

  // Keys are decoded into `decoded`. Value strings are decoded too, but into a discarded buffer,
  // since only their span is kept.
  bool string(std::string& decoded) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_end()) return stop("unfinished string");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw bytes below 0x20, such as tab or line feed, are accepted only in escaped form.
      if (static_cast<unsigned char>(c) < 0x20) return stop("control character in a string");
      if (c != '\\') {
        decoded.push_back(c);
        ++at_;
        continue;
      }
      ++at_;
      const char escape = peek();
      ++at_;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          decoded.push_back(escape);
          break;
        case 'b':
          decoded.push_back('\b');
          break;
        case 'f':
          decoded.push_back('\f');
          break;
        case 'n':
          decoded.push_back('\n');
          break;
        case 'r':
          decoded.push_back('\r');
          break;
        case 't':
          decoded.push_back('\t');
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            const size_t before = at_;
            at_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = before;  // a lone high surrogate; the next escape stands on its own
            }
          }
          append_code_point(decoded, cp);
          break;
        }
        default:
          // Steps back so the reported column points at the escape letter itself.
          --at_;
          return stop("bad escape in a string");
      }
    }
  }

  bool array(int depth) {
    ++at_;
    skip_space();
    if (peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      JsonValueSpan element;
      if (!value(element, depth + 1)) return false;
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') {
        ++at_;
        return true;
      }
      return stop(at_end() ? "unexpected end of the file" : "expected ',' or ']'");
    }
  }

  bool object(JsonValueSpan& out, int depth) {
    ++at_;
    std::set<std::string> keys;
    // The top-level object is depth 0, so a member_depth of 1 records only its members; deeper
    // objects are validated but their members are dropped.
    const bool record = depth < member_depth_;
    skip_space();
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return stop(at_end() ? "unexpected end of the file" : "expected a member name");
      JsonMember member;
      member.key_span.begin = at_;
      if (!string(member.key)) return false;
      member.key_span.end = at_;
      if (!keys.insert(member.key).second) {
        // Rewinds to the second occurrence so the reported position points at it.
        at_ = member.key_span.begin;
        return stop("the key \"" + member.key + "\" appears twice in one object");
      }
      skip_space();
      if (peek() != ':') return stop("expected ':'");
      ++at_;
      skip_space();
      if (!value(member.value, depth + 1)) return false;
      if (record) out.members.push_back(std::move(member));
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') {
        ++at_;
        return true;
      }
      return stop(at_end() ? "unexpected end of the file" : "expected ',' or '}'");
    }
  }

  std::string_view text_;
  int member_depth_;
  size_t at_ = 0;
  std::string problem_;
};

}  // namespace

Result<JsonValueSpan> scan_json(std::string_view text, int member_depth) {
  return Scanner(text, member_depth).document();
}

// A linear search returning the first match; after a successful scan the keys within one object
// are unique.
const JsonMember* find_member(const JsonValueSpan& object, std::string_view key) {
  for (const auto& member : object.members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

}  // namespace kinlet::mcp_setup
