import { describe, expect, it } from 'vitest';

import { fakeBridge } from '../../../api/testing/fakeBridge';
import { availableEngine, createCallPeer } from './createCallPeer';

function scope(parts: { peerConnection?: boolean; getUserMedia?: boolean }): typeof globalThis {
  return {
    RTCPeerConnection: parts.peerConnection ? function RTCPeerConnection() {} : undefined,
    navigator: { mediaDevices: parts.getUserMedia ? { getUserMedia: () => undefined } : undefined },
  } as unknown as typeof globalThis;
}

describe('choosing the WebRTC engine', () => {
  it("uses the page's own WebRTC only when it has both peer connections and capture", () => {
    const bridge = fakeBridge();
    const cases: [Parameters<typeof scope>[0], string][] = [
      [{ peerConnection: true, getUserMedia: true }, 'browser'],
      // WebKitGTK as Debian builds it: capture works, peer connections do not exist.
      [{ peerConnection: false, getUserMedia: true }, 'shell'],
      [{ peerConnection: true, getUserMedia: false }, 'shell'],
    ];
    for (const [parts, engine] of cases) expect(availableEngine(bridge, scope(parts))).toBe(engine);
  });

  it('fails clearly with neither engine, and creates a shell connection inside the app', async () => {
    expect(availableEngine(null, scope({}))).toBe('none');
    // jsdom has no RTCPeerConnection: inside the app the shell engine serves.
    await expect(createCallPeer(null, { iceServers: [] })).rejects.toThrow('calls need WebRTC');
    const peer = await createCallPeer(fakeBridge({ 'shell:rtc.create': () => ({ id: 'pc7' }) }), { iceServers: [] });
    expect(peer.engine).toBe('shell');
  });
});
