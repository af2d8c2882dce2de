#include "auth/login_waiter.h"

#include <cstdio>

#include "auth/auth_store.h"

namespace kinlet::auth {

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

void wait_for_sign_in(LoginFlow flow, const LoginWaiterOptions& options) {
  const auto log = options.log ? options.log : log_to_stderr;
  auto outcome = flow.receiver.receive_for(options.limit);

  switch (outcome.status) {
    case AuthResultReceiver::Status::TimedOut:
      log("[Auth] Login timed out");
      return;
    case AuthResultReceiver::Status::Disconnected:
      log("[Auth] Login error: Callback handler disconnected");
      return;
    case AuthResultReceiver::Status::Received:
      break;
  }
  const AuthResult& result = *outcome.result;
  switch (result.kind) {
    case AuthResult::Kind::Timeout:
      log("[Auth] Login timed out");
      return;
    case AuthResult::Kind::Error:
      log("[Auth] Login error: " + result.error);
      return;
    case AuthResult::Kind::Success:
      break;
  }

  // The browser has already been told it is signed in; a failed save would otherwise leave the user
  // waiting with no trace of why, so it is written down. The MCP registration runs regardless.
  if (auto saved = save_auth(result.data.token, result.data.handle); !saved) {
    log("[Auth] Failed to save sign-in: " + saved.error());
  }
  if (!options.install_mcp) return;
  const mcp_setup::McpInstallResult installed = options.install_mcp();
  if (installed.success) {
    log("[Auth] MCP auto-installed for @" + result.data.handle);
  } else {
    log("[Auth] MCP auto-install skipped: " + installed.message);
  }
}

}  // namespace kinlet::auth
