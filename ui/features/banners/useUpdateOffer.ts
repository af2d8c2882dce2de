import { useEffect, useState } from 'react';

import { checkForUpdate } from '../../bridge/shell';
import { useServices } from '../../api/AppServices';

export interface UpdateOffer {
  available: boolean;
  version?: string;
}

/** Asks once, at start and independently of sign-in, whether a newer release exists. */
export function useUpdateOffer(): UpdateOffer | null {
  const { bridge } = useServices();
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  useEffect(() => {
    let stopped = false;
    checkForUpdate(bridge)
      .then((release) => (release ? { available: true, version: release.version } : { available: false }))
      .catch(() => ({ available: false }))
      .then((answer) => !stopped && setOffer(answer));
    return () => {
      stopped = true;
    };
  }, [bridge]);
  return offer;
}
