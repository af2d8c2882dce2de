import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';

export const COPIED_FOR_MS = 2_000;

export interface Invite {
  /** The share address shown in the empty state. */
  address: string;
  copied: boolean;
  copy(): void;
}

/** The user's invite link: shown in the empty state, copied to the clipboard on request. */
export function useInvite(handle: string): Invite {
  const { client } = useServices();
  const [address, setAddress] = useState(() => `${client.origin}/invite/${handle}`);
  const [copied, setCopied] = useState(false);
  const revert = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let stopped = false;
    setAddress(`${client.origin}/invite/${handle}`);
    void client.getInviteLink().then((link) => {
      if (!stopped && link) setAddress(link);
    });
    return () => {
      stopped = true;
    };
  }, [client, handle]);

  useEffect(() => () => clearTimeout(revert.current), []);

  const copy = useCallback(() => {
    void (async () => {
      const link = await client.getInviteLink();
      try {
        await navigator.clipboard.writeText(link);
      } catch {
        // No clipboard access: the link is still shown in the empty state.
      }
      setCopied(true);
      clearTimeout(revert.current);
      revert.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    })();
  }, [client]);

  return { address, copied, copy };
}
