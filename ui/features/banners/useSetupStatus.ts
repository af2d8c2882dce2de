import { useCallback, useEffect, useState } from 'react';

import type { McpStatus } from '../../bridge/commands';
import { invoke } from '../../bridge/invoke';
import { useServices } from '../../api/AppServices';

export const INSTALLED_BANNER_MS = 10_000;
/**
 * The backend registers the MCP server just after it stores a browser sign-in, so the first read can
 * come before the registration finished. A status that is not "installed" is therefore read once more
 * after this delay.
 */
export const SETUP_RECHECK_MS = 5_000;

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

function seenBefore(status: McpStatus): boolean {
  const now = status.installed ? 'installed' : 'missing';
  try {
    const before = localStorage.getItem(MCP_SEEN_KEY);
    localStorage.setItem(MCP_SEEN_KEY, now);
    return before === now;
  } catch {
    return false;
  }
}

/** Reads the MCP status once per sign-in (plus one late re-read), and dismisses the green form after 10 s. */
export function useSetupStatus(handle: string | null): SetupStatus {
  const { bridge } = useServices();
  const [mcpStatus, setMcpStatus] = useState<McpStatus | null>(null);
  const [mcpBannerDismissed, setDismissed] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);

  useEffect(() => {
    if (!handle) return undefined;
    let stopped = false;
    let recheck: ReturnType<typeof setTimeout> | null = null;
    const read = () =>
      invoke(bridge, 'check_mcp_status').then(
        (status) => {
          if (stopped) return status;
          // "MCP active" is news once; what still needs the user (a failure, Node.js) shows every time.
          if (seenBefore(status) && status.installed) setDismissed(true);
          setMcpStatus(status);
          return status;
        },
        () => null,
      );
    void read().then((status) => {
      if (!stopped && status && !status.installed) recheck = setTimeout(() => void read(), SETUP_RECHECK_MS);
    });
    return () => {
      stopped = true;
      if (recheck !== null) clearTimeout(recheck);
    };
  }, [bridge, handle]);

  useEffect(() => {
    if (!mcpStatus?.installed) return undefined;
    const timer = setTimeout(() => setDismissed(true), INSTALLED_BANNER_MS);
    return () => clearTimeout(timer);
  }, [mcpStatus]);

  const dismiss = useCallback(() => setDismissed(true), []);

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

  return { mcpStatus, mcpBannerDismissed, retrying, retryError, dismiss, retry };
}
