// Builds the app's services from the shell's bridge and settings.
import { invoke } from '../bridge/invoke';
import type { NativeBridge } from '../bridge/native';
import { shellNotificationDeps, UnreadNotifications } from '../bridge/notifications';
import { httpFetch, openUrl } from '../bridge/shell';
import { CodingContext } from '../presence/codingContext';
import { newMomentMemory } from '../presence/moments';
import { PrivacyStore } from '../presence/privacyStore';
import { FailedAvatars } from '../theme/avatar';
import type { AppServices } from './AppServices';
import { MessageStream } from './MessageStream';
import { ServiceClient } from './ServiceClient';

function trimTrailingSlash(origin: string): string {
  return origin.replace(/\/+$/, '');
}

export function createServiceClient(bridge: NativeBridge): ServiceClient {
  return new ServiceClient({
    origin: trimTrailingSlash(bridge.settings.serviceOrigin),
    fetch: (request) => httpFetch(bridge, request),
    invoke: (name, ...args) => invoke(bridge, name, ...args),
    openUrl: (url) => openUrl(bridge, url),
    appVersion: () => bridge.info.version,
  });
}

export function createAppServices(bridge: NativeBridge): AppServices {
  const client = createServiceClient(bridge);
  return {
    bridge,
    client,
    stream: new MessageStream(client),
    notifications: new UnreadNotifications(shellNotificationDeps(bridge)),
    moments: newMomentMemory(),
    codingContext: new CodingContext(bridge),
    failedAvatars: new FailedAvatars(),
    privacy: new PrivacyStore(),
  };
}
