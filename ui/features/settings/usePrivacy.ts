import { useCallback, useEffect, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { PrivacySettings } from '../../presence/privacy';

/** The privacy settings, kept current with every change (from here or elsewhere). */
export function usePrivacy(): [PrivacySettings, (change: Partial<PrivacySettings>) => void] {
  const { privacy } = useServices();
  const [settings, setSettings] = useState(() => privacy.current());
  useEffect(() => privacy.subscribe(setSettings), [privacy]);
  const update = useCallback((change: Partial<PrivacySettings>) => privacy.update(change), [privacy]);
  return [settings, update];
}

/** The end of "until tomorrow": the next local midnight after `now`. */
export function tomorrow(now: Date): number {
  const next = new Date(now);
  next.setHours(24, 0, 0, 0);
  return next.getTime();
}
