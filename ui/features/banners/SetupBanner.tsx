import type { CSSProperties } from 'react';

import type { McpStatus } from '../../bridge/commands';

interface Props {
  status: McpStatus;
  onDismiss: () => void;
  onRetry: () => void;
  onInstallNode: () => void;
  /** "Try again" is running: the button says so and waits. */
  retrying?: boolean;
  /** Why the latest "Try again" failed, shown after "MCP setup failed". */
  retryError?: string | null;
}

/** A × that closes the banner without doing what a click on the banner does. */
function DismissButton({ onDismiss }: { onDismiss: () => void }) {
  return (
    <button
      data-testid="setup-banner-dismiss"
      aria-label="Dismiss"
      title="Dismiss"
      onClick={(event) => {
        event.stopPropagation();
        onDismiss();
      }}
      style={{ background: 'none', border: 'none', padding: 2, marginLeft: 8, cursor: 'pointer', verticalAlign: 'middle', lineHeight: 0 }}
    >
      <svg width="8" height="8" viewBox="0 0 8 8" aria-hidden="true">
        <path d="M1 1L7 7M7 1L1 7" stroke="currentColor" strokeWidth="1.5" />
      </svg>
    </button>
  );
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
export function SetupBanner({ status, onDismiss, onRetry, onInstallNode, retrying = false, retryError = null }: Props) {
  if (status.installed) {
    return (
      <div data-testid="setup-banner" onClick={onDismiss} style={strip('var(--success-surface)', 'var(--success-border)', 'var(--success)', true)}>
        MCP active — restart Claude Code to connect
      </div>
    );
  }
  if (status.npx_available) {
    return (
      <div
        data-testid="setup-banner"
        style={{ ...strip('var(--danger-surface)', 'var(--danger-border-soft)', 'var(--text-muted)', false), display: 'flex', justifyContent: 'center', alignItems: 'center', gap: 8 }}
      >
        <span data-testid="setup-banner-text">{retryError ? `MCP setup failed: ${retryError}` : retrying ? 'Setting up MCP…' : 'MCP server not registered'}</span>
        <button
          onClick={onRetry}
          disabled={retrying}
          style={{
            background: 'var(--surface-button)',
            border: 'none',
            color: 'var(--accent)',
            fontSize: 10,
            padding: '2px 8px',
            borderRadius: 3,
            fontWeight: 600,
            cursor: retrying ? 'default' : 'pointer',
            opacity: retrying ? 0.6 : 1,
          }}
        >
          {retrying ? 'Trying…' : 'Try again'}
        </button>
        <DismissButton onDismiss={onDismiss} />
      </div>
    );
  }
  return (
    <div
      data-testid="setup-banner"
      onClick={onInstallNode}
      title="Claude Code reaches /quarn through npx, which comes with Node.js. Click to open the Node.js site."
      style={strip('var(--warning-surface)', 'var(--warning-border)', 'var(--warning)', true)}
    >
      Install Node.js for terminal integration
      <DismissButton onDismiss={onDismiss} />
    </div>
  );
}
