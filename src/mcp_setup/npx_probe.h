// Whether the npx tool, which the agent uses to start the MCP server, can be found.
#pragma once

namespace kinlet::mcp_setup {

// Starts `which npx` directly (no shell), waits for it and reads its output; true exactly when the
// program could be started and exited with status 0.
bool check_npx_available();

}  // namespace kinlet::mcp_setup
