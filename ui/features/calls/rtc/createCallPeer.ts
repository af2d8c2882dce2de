// Picks the WebRTC engine once per connection: the web view's own where it has one, else the
// shell's native engine (WebKitGTK on Linux is built without peer connections).
import type { NativeBridge } from '../../../bridge/native';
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

/** `bridge` is the shell's, absent outside the app. */
export function availableEngine(bridge: NativeBridge | null, scope: typeof globalThis = globalThis): CallEngine {
  if (hasOwnWebRtc(scope)) return 'browser';
  return bridge ? 'shell' : 'none';
}

export async function createCallPeer(bridge: NativeBridge | null, options: PeerOptions, events: PeerEvents = {}): Promise<CallPeer> {
  const engine = availableEngine(bridge);
  if (engine === 'browser') return new BrowserPeer(options, events);
  if (engine === 'shell' && bridge) return ShellPeer.create(bridge, options, events);
  throw new Error('calls need WebRTC: this web view has none and no shell engine is present');
}
