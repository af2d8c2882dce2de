// Picks the WebRTC engine once per connection: the web view's own where it has one, else the
// shell's native engine (WebKitGTK on Linux is built without peer connections).
import { hasNativeBridge, nativeBridge } from '../../bridge/native';
import { BrowserPeer } from './browserPeer';
import { ShellPeer } from './shellPeer';
import type { CallPeer, PeerEvents, PeerOptions } from './types';

/** True when the page itself can hold a call: peer connections and camera/microphone capture. */
export function hasOwnWebRtc(scope: typeof globalThis = globalThis): boolean {
  return (
    typeof scope.RTCPeerConnection === 'function' &&
    typeof scope.navigator?.mediaDevices?.getUserMedia === 'function'
  );
}

export type CallEngine = 'browser' | 'shell' | 'none';

export function availableEngine(scope: typeof globalThis = globalThis): CallEngine {
  if (hasOwnWebRtc(scope)) return 'browser';
  return hasNativeBridge() ? 'shell' : 'none';
}

export async function createCallPeer(options: PeerOptions, events: PeerEvents = {}): Promise<CallPeer> {
  switch (availableEngine()) {
    case 'browser':
      return new BrowserPeer(options, events);
    case 'shell':
      return ShellPeer.create(nativeBridge(), options, events);
    case 'none':
      throw new Error('calls need WebRTC: this web view has none and no shell engine is present');
  }
}
