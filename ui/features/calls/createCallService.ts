// The call service over the app's service client and the shell's WebRTC engine. The root holds one
// for its whole life (useCalls) and shares it with the call screen: incoming calls, Decline, the call.
import type { NativeBridge } from '../../bridge/native';
import type { ServiceClient } from '../../api/ServiceClient';
import { CallService } from './CallService';
import { createCallPeer } from './rtc/createCallPeer';

export function createCallService(client: ServiceClient, bridge: NativeBridge): CallService {
  return new CallService({
    request: (method, path, body) => client.authenticatedRequest(method, path, body),
    createPeer: (options, events) => createCallPeer(bridge, options, events),
    defaultIceServers: () => bridge.settings.stunServers.map((urls) => ({ urls })),
    now: () => Date.now(),
  });
}
