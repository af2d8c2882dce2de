/*
 * Reads, writes and deletes the sign-in file. decode_auth_state accepts only valid UTF-8 JSON
 * objects with unique top-level keys, string token and handle, and provider and authenticated_at
 * that are strings, null or absent. encode_auth_state writes that shape by hand in a fixed key
 * order. save_auth stores provider "github" with the current UTC time in a 0600 file, and
 * check_auth turns every failure into the signed-out default.
 */
#include "auth/auth_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "common/atomic_file.h"
#include "common/home.h"
#include "common/utf8.h"

namespace kinlet::auth {
namespace {

using json = nlohmann::json;

// Top-level keys may appear once; a repeated one makes the file undecodable.
class DuplicateKeyCheck {
 public:
  // Returning true keeps every parsed value; a repeat is only recorded, and decode_auth_state
  // rejects the document afterwards. Depth 1 covers only the outer object's keys, so nested
  // repeats pass.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      if (!seen_.insert(parsed.get<std::string>()).second) duplicate_ = true;
    }
    return true;
  }
  bool duplicate() const { return duplicate_; }

 private:
  std::set<std::string> seen_;
  bool duplicate_ = false;
};

std::optional<std::string> optional_text(const json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  // Missing and null both read as absent; any other non-string clears ok, which fails the whole
  // decode.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json to_json(const AuthStatus& status) {
  nlohmann::ordered_json out;
  out["authenticated"] = status.authenticated;
  // An absent handle or token becomes null, so all three keys are always present.
  out["handle"] = status.handle ? nlohmann::ordered_json(*status.handle) : nullptr;
  out["token"] = status.token ? nlohmann::ordered_json(*status.token) : nullptr;
  return out;
}

std::filesystem::path get_auth_path() {
  return home_or_current() / ".quarn" / "auth.json";
}

std::optional<AuthState> decode_auth_state(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  DuplicateKeyCheck duplicates;
  json doc;
  try {
    doc = json::parse(text, std::ref(duplicates));
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (duplicates.duplicate() || !doc.is_object()) return std::nullopt;
  auto token = doc.find("token");
  auto handle = doc.find("handle");
  if (token == doc.end() || !token->is_string() || handle == doc.end() || !handle->is_string()) {
    return std::nullopt;
  }
  bool ok = true;
  AuthState state{token->get<std::string>(), handle->get<std::string>(), optional_text(doc, "provider", ok),
                  optional_text(doc, "authenticated_at", ok)};
  if (!ok) return std::nullopt;
  return state;
}

Result<std::string> encode_auth_state(const AuthState& state) {
  // dump yields a quoted, escaped JSON string and throws on invalid UTF-8, which the catch turns
  // into an error.
  auto quoted = [](const std::string& text) { return json(text).dump(); };
  try {
    std::string out = "{\n";
    out += "  \"token\": " + quoted(state.token) + ",\n";
    out += "  \"handle\": " + quoted(state.handle);
    if (state.provider) out += ",\n  \"provider\": " + quoted(*state.provider);
    if (state.authenticated_at) out += ",\n  \"authenticated_at\": " + quoted(*state.authenticated_at);
    out += "\n}";
    return out;
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto nanos = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  long long seconds = nanos / 1'000'000'000;
  // Division truncates toward zero, so before the epoch the remainder is negative. For -1.5 s,
  // seconds -1 and fraction -500000000 become seconds -2 and fraction 500000000.
  long long fraction = nanos % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    seconds -= 1;
  }
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (fraction != 0) {
    char digits[16];
    // 250000000 ns is whole milliseconds and gives ".250"; 1500 ns needs all nine digits:
    // ".000001500".
    if (fraction % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", fraction / 1'000);
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", fraction);
    }
    out += digits;
  }
  return out + "+00:00";
}

AuthStatus check_auth() {
  const auto path = get_auth_path();
  struct stat info {};
  // A missing file reads as signed out without attempting a read.
  if (::stat(path.c_str(), &info) != 0) return {};
  auto text = read_whole_file(path);
  if (!text) return {};
  auto state = decode_auth_state(*text);
  if (!state) return {};
  return AuthStatus{true, state->handle, state->token};
}

Status save_auth(const std::string& token, const std::string& handle) {
  const auto path = get_auth_path();
  if (auto made = ensure_private_directory(path.parent_path()); !made) {
    return error("Failed to create .quarn directory: " + made.error());
  }

  AuthState state{token, handle, "github", format_utc_timestamp(std::chrono::system_clock::now())};
  auto text = encode_auth_state(state);
  if (!text) return error("Failed to serialize auth state: " + text.error());

  // A reader sees the old or the new sign-in, never a torn file: write beside it and rename.
  auto written = write_file_atomically(path, *text, {.mode = 0600, .temp_name = {}});
  if (!written) return error("Failed to write auth file: " + written.error());
  return {};
}

Status clear_auth() {
  const auto path = get_auth_path();
  struct stat info {};
  // lstat rather than stat, so a symbolic link at the path, even a dangling one, is itself
  // unlinked, while a missing path counts as already cleared.
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0)
    return error(std::string("Failed to remove auth file: ") + std::strerror(errno));
  return {};
}

}  // namespace kinlet::auth
