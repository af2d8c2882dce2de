// What the interface talks through: the native bridge, the network's service and its message stream,
// and the few memories that must outlive any one screen. The entry builds one set for the app's run;
// a test or a benchmark page builds its own and renders inside its provider.
import { createContext, useContext, type ReactNode } from 'react';

import type { NativeBridge } from '../bridge/native';
import type { UnreadNotifications } from '../bridge/notifications';
import type { CodingContext } from '../presence/codingContext';
import type { MomentMemory } from '../presence/moments';
import type { PrivacyStore } from '../presence/privacyStore';
import type { FailedAvatars } from '../theme/avatar';
import type { MessageStream } from './MessageStream';
import type { ServiceClient } from './ServiceClient';

export interface AppServices {
  bridge: NativeBridge;
  client: ServiceClient;
  stream: MessageStream;
  /** The launcher badge and the desktop notifications of unread conversations. */
  notifications: UnreadNotifications;
  /** What the roster's news line has already told. */
  moments: MomentMemory;
  codingContext: CodingContext;
  failedAvatars: FailedAvatars;
  /** What the user lets leave this machine. */
  privacy: PrivacyStore;
}

const ServicesContext = createContext<AppServices | null>(null);

export function AppServicesProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('no AppServices: render inside an AppServicesProvider');
  return services;
}
