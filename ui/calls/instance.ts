// The process's one call service, shared by the root (incoming calls, Decline) and the call screen.
import { nativeBridge } from '../bridge/native';
import { serviceClient } from '../service/instances';
import { CallService } from './CallService';
import { createCallPeer } from './rtc/createCallPeer';

export const callService = new CallService({
  request: (method, path, body) => serviceClient().authenticatedRequest(method, path, body),
  createPeer: createCallPeer,
  defaultIceServers: () => nativeBridge().settings.stunServers.map((urls) => ({ urls })),
  now: () => Date.now(),
});
