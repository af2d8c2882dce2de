// The stored sign-in: ~/.quarn/auth.json. The file is the only copy; nothing is cached, so every
// reader sees what is on disk at that moment.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.h"

namespace kinlet::auth {

struct AuthState {
  std::string token;
  std::string handle;
  std::optional<std::string> provider;
  std::optional<std::string> authenticated_at;
};

struct AuthStatus {
  bool authenticated = false;
  std::optional<std::string> handle;
  std::optional<std::string> token;
};

// Keys in the order the user interface receives them.
nlohmann::ordered_json to_json(const AuthStatus& status);

// home/.quarn/auth.json; ".quarn/auth.json" relative to the current directory without a home.
std::filesystem::path get_auth_path();

// Never fails: anything unreadable or undecodable reads as signed out.
AuthStatus check_auth();

// Stores a completed sign-in. The file is replaced atomically and is readable by its owner only.
Status save_auth(const std::string& token, const std::string& handle);

// Deletes the stored sign-in; a missing file is success. The .quarn directory stays.
Status clear_auth();

// Decoding and encoding of the file, exposed for tests and for other readers of the same file.
std::optional<AuthState> decode_auth_state(const std::string& text);
Result<std::string> encode_auth_state(const AuthState& state);

// RFC 3339 in UTC with "+00:00", a fraction only when the sub-second part is non-zero, using the
// fewest of 3, 6 or 9 digits that represent it exactly.
std::string format_utc_timestamp(std::chrono::system_clock::time_point when);

}  // namespace kinlet::auth
