import { useCallback, useEffect, useState } from 'react';

import type { McpStatus } from '../../bridge/commands';
import { invoke } from '../../bridge/invoke';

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
  dismiss(): void;
  retry(): Promise<void>;
}

/** Reads the MCP status once per sign-in (plus one late re-read), and dismisses the green form after 10 s. */
export function useSetupStatus(handle: string | null): SetupStatus {
  const [mcpStatus, setMcpStatus] = useState<McpStatus | null>(null);
  const [mcpBannerDismissed, setDismissed] = useState(false);

  useEffect(() => {
    if (!handle) return undefined;
    let stopped = false;
    let recheck: ReturnType<typeof setTimeout> | null = null;
    const read = () =>
      invoke('check_mcp_status').then(
        (status) => {
          if (!stopped) setMcpStatus(status);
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
  }, [handle]);

  useEffect(() => {
    if (!mcpStatus?.installed) return undefined;
    const timer = setTimeout(() => setDismissed(true), INSTALLED_BANNER_MS);
    return () => clearTimeout(timer);
  }, [mcpStatus]);

  const dismiss = useCallback(() => setDismissed(true), []);

  const retry = useCallback(async () => {
    try {
      const result = await invoke('install_mcp');
      if (result.success) setMcpStatus(await invoke('check_mcp_status'));
    } catch (error) {
      console.warn('MCP retry error:', error);
    }
  }, []);

  return { mcpStatus, mcpBannerDismissed, dismiss, retry };
}
