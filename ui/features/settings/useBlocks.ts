import { useCallback, useEffect, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { ServiceClient } from '../../api/ServiceClient';

export interface Blocks {
  /** Null until the service answered (or when it cannot be reached). */
  list: string[] | null;
  block(handle: string): Promise<boolean>;
  unblock(handle: string): Promise<boolean>;
}

function blockList(data: unknown): string[] | null {
  const list = (data as { blocks?: unknown } | null)?.blocks;
  return Array.isArray(list) ? list.filter((h): h is string => typeof h === 'string') : null;
}

/** Blocks or unblocks `handle` on the service; answers the list after it, or null when that failed. */
export async function changeBlock(client: ServiceClient, method: 'POST' | 'DELETE', handle: string): Promise<string[] | null> {
  try {
    const answer =
      method === 'POST'
        ? await client.authenticatedRequest('POST', '/blocks', { handle })
        : await client.authenticatedRequest('DELETE', `/blocks?handle=${encodeURIComponent(handle)}`);
    return answer.ok ? blockList(answer.data) : null;
  } catch {
    return null;
  }
}

/** The people the user blocked, as the service keeps and enforces them. */
export function useBlocks(): Blocks {
  const { client } = useServices();
  const [list, setList] = useState<string[] | null>(null);

  useEffect(() => {
    let current = true;
    void client
      .authenticatedRequest('GET', '/blocks')
      .then((answer) => current && answer.ok && setList(blockList(answer.data)))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [client]);

  const change = useCallback(
    async (method: 'POST' | 'DELETE', handle: string) => {
      const next = await changeBlock(client, method, handle);
      if (next) setList(next);
      return next !== null;
    },
    [client],
  );
  const block = useCallback((handle: string) => change('POST', handle), [change]);
  const unblock = useCallback((handle: string) => change('DELETE', handle), [change]);
  return { list, block, unblock };
}
