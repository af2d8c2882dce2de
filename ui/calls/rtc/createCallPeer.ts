// The entry of pages that use the peer-connection interface outside the app's tree (the call tests'
// and the call benchmark's page, tests/rtc/page): they run in the app's web view or in a browser,
// and pick the engine for the bridge the shell injected, if any.
import type { CallPeer, PeerEvents, PeerOptions } from '../../features/calls/rtc/types';
import { createCallPeer as createPeerOver } from '../../features/calls/rtc/createCallPeer';

export function createCallPeer(options: PeerOptions, events: PeerEvents = {}): Promise<CallPeer> {
  return createPeerOver(window.__KINLET__ ?? null, options, events);
}
