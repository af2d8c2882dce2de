// The sign-in waiter: receives the one result of an attempt, stores the sign-in and registers the
// MCP server, writing one "[Auth] ..." line about the outcome.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "auth/login_flow.h"
#include "mcp_setup/mcp_types.h"

namespace kinlet::auth {

struct LoginWaiterOptions {
  // How long to wait for the callback server's result.
  std::chrono::milliseconds limit = 300s;
  // Registers the MCP server after a successful sign-in (the installer, bound to the settings).
  std::function<mcp_setup::McpInstallResult()> install_mcp;
  // Where the diagnostic lines go; standard error by default.
  std::function<void(const std::string&)> log;
};

// Writes one line to standard error in a single call, so lines of concurrent threads do not mix.
void log_to_stderr(const std::string& line);

// Runs on the waiter thread until the attempt ends; the flow (listener, threads) goes with it.
void wait_for_sign_in(LoginFlow flow, const LoginWaiterOptions& options);

}  // namespace kinlet::auth
