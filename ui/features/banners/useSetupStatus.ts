import { useCallback, useEffect, useState } from 'react';

import type { McpStatus } from '../../bridge/commands';
import { invoke } from '../../bridge/invoke';
import { useServices } from '../../api/AppServices';

export const INSTALLED_BANNER_MS = 10_000;

export interface SetupStatus {
  mcpStatus: McpStatus | null;
  mcpBannerDismissed: boolean;
  /** A "Try again" is running. */
  retrying: boolean;
  /** Why the latest "Try again" failed, in the backend's words; null before one or after success. */
  retryError: string | null;
  dismiss(): void;
  retry(): Promise<void>;
}

/** The MCP state the user was last told about, so an unchanged "active" is not announced every start. */
export const MCP_SEEN_KEY = 'kinlet_mcp_seen';

function lastSeen(): string | null {
  try {
    return localStorage.getItem(MCP_SEEN_KEY);
  } catch {
    return null;
  }
}

function seenBefore(status: McpStatus): boolean {
  const now = status.installed ? 'installed' : 'missing';
  const before = lastSeen();
  try {
    localStorage.setItem(MCP_SEEN_KEY, now);
  } catch {
    // Without storage the news is told on every start.
  }
  return before === now;
}

/**
 * Reads the MCP status once per sign-in and dismisses the green form after 10 s. A server that was
 * never registered here (the sign-in's own registration may not have finished, or never ran) is
 * registered at once, so "failed" is only said of an attempt that failed, with its reason. One that
 * was registered and is gone now was taken out by someone: that waits for the user's "Try again".
 */
export function useSetupStatus(handle: string | null): SetupStatus {
  const { bridge } = useServices();
  const [mcpStatus, setMcpStatus] = useState<McpStatus | null>(null);
  const [mcpBannerDismissed, setDismissed] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);

  const retry = useCallback(async () => {
    setRetrying(true);
    setRetryError(null);
    try {
      const result = await invoke(bridge, 'install_mcp');
      if (result.success) {
        const status = await invoke(bridge, 'check_mcp_status');
        seenBefore(status);
        setMcpStatus(status);
      } else {
        setRetryError(result.message || 'the agent configuration was not changed');
      }
    } catch (error) {
      console.warn('MCP retry error:', error);
      setRetryError(String(error));
    } finally {
      setRetrying(false);
    }
  }, [bridge]);

  useEffect(() => {
    if (!handle) return undefined;
    let stopped = false;
    void invoke(bridge, 'check_mcp_status').then(
      (status) => {
        if (stopped) return;
        if (!status.installed && status.npx_available && lastSeen() !== 'installed') {
          setMcpStatus(status);
          void retry();
          return;
        }
        // "MCP active" is news once; what still needs the user (a failure, Node.js) shows every time.
        if (seenBefore(status) && status.installed) setDismissed(true);
        setMcpStatus(status);
      },
      () => undefined,
    );
    return () => {
      stopped = true;
    };
  }, [bridge, handle, retry]);

  useEffect(() => {
    if (!mcpStatus?.installed) return undefined;
    const timer = setTimeout(() => setDismissed(true), INSTALLED_BANNER_MS);
    return () => clearTimeout(timer);
  }, [mcpStatus]);

  const dismiss = useCallback(() => setDismissed(true), []);

  return { mcpStatus, mcpBannerDismissed, retrying, retryError, dismiss, retry };
}
