import { useCallback } from 'react';

import { useServices } from '../../api/AppServices';
import { openUrl } from '../../bridge/shell';
import { useSetupStatus, type SetupStatus } from './useSetupStatus';
import { useUpdateOffer, type UpdateOffer } from './useUpdateOffer';

export interface Banners {
  updateOffer: UpdateOffer | null;
  setup: SetupStatus;
  /** Opens the Node.js site the setup banner sends the user to. */
  installNode(): void;
}

/** The release offer (asked once at start) and the MCP setup state of each sign-in. */
export function useBanners(handle: string | null): Banners {
  const { bridge } = useServices();
  const updateOffer = useUpdateOffer();
  const setup = useSetupStatus(handle);
  const installNode = useCallback(() => {
    openUrl(bridge, bridge.settings.nodeSite).catch(() => {});
  }, [bridge]);
  return { updateOffer, setup, installNode };
}
