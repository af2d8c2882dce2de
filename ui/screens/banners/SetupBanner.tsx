import type { CSSProperties } from 'react';

import type { McpStatus } from '../../bridge/commands';

interface Props {
  status: McpStatus;
  onDismiss: () => void;
  onRetry: () => void;
  onInstallNode: () => void;
}

function strip(background: string, border: string, color: string, clickable: boolean): CSSProperties {
  return {
    background,
    borderTop: `1px solid ${border}`,
    color,
    padding: '6px 12px',
    fontSize: 11,
    textAlign: 'center',
    flexShrink: 0,
    cursor: clickable ? 'pointer' : undefined,
  };
}

/** Whether the network's MCP server is registered with the agent, with a retry or a pointer to Node.js. */
export function SetupBanner({ status, onDismiss, onRetry, onInstallNode }: Props) {
  if (status.installed) {
    return (
      <div data-testid="setup-banner" onClick={onDismiss} style={strip('#0a1a10', '#0a2a18', '#22c55e', true)}>
        MCP active — restart Claude Code to connect
      </div>
    );
  }
  if (status.npx_available) {
    return (
      <div
        data-testid="setup-banner"
        style={{ ...strip('#1a0a0a', '#2a1818', '#888', false), display: 'flex', justifyContent: 'center', alignItems: 'center', gap: 8 }}
      >
        <span>MCP setup failed</span>
        <button
          onClick={onRetry}
          style={{
            background: '#333',
            border: 'none',
            color: '#6B8FFF',
            fontSize: 10,
            padding: '2px 8px',
            borderRadius: 3,
            fontWeight: 600,
            cursor: 'pointer',
          }}
        >
          Try again
        </button>
      </div>
    );
  }
  return (
    <div data-testid="setup-banner" onClick={onInstallNode} style={strip('#1a1a0a', '#2a2a18', '#eab308', true)}>
      Install Node.js for terminal integration
    </div>
  );
}
