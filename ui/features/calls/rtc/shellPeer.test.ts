import { describe, expect, it, vi } from 'vitest';

import { fakeBridge } from '../../../api/testing/fakeBridge';
import { ShellPeer } from './shellPeer';
import type { ConnectionState, IceCandidateJson, RemoteTrack } from './types';

function engineBridge(acquired = { audio: true, video: true }) {
  let created = 0;
  return fakeBridge({
    'shell:rtc.create': () => ({ id: `pc${++created}` }),
    'shell:rtc.acquire_media': () => acquired,
    'shell:rtc.create_offer': () => ({ type: 'offer', sdp: 'v=0\r\n' }),
    'shell:rtc.set_remote_description': () => null,
    'shell:rtc.set_enabled': () => null,
    'shell:rtc.add_ice_candidate': () => null,
    'shell:rtc.close': () => null,
  });
}

const candidate: IceCandidateJson = {
  candidate: 'candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host',
  sdpMid: '0',
  sdpMLineIndex: 0,
  usernameFragment: 'abcd',
};

describe('ShellPeer', () => {
  it('passes the connection options and the call media request to the engine', async () => {
    const bridge = engineBridge();
    const peer = await ShellPeer.create(bridge, { iceServers: [{ urls: 'stun:s:1' }], iceTransportPolicy: 'relay' }, {});
    const media = await peer.acquireMedia();
    expect(bridge.invoke).toHaveBeenCalledWith('shell:rtc.create', {
      iceServers: [{ urls: 'stun:s:1' }],
      iceTransportPolicy: 'relay',
    });
    expect(bridge.invoke).toHaveBeenCalledWith('shell:rtc.acquire_media', {
      id: 'pc1',
      video: true,
      width: 320,
      height: 240,
      frameRate: 15,
      audioProcessing: true,
    });
    expect(media.audio && media.video).toBe(true);
    expect(media.view?.kind).toBe('frames');
  });

  it('has no local preview without a camera, and rejects without a microphone', async () => {
    const audioOnly = await ShellPeer.create(engineBridge({ audio: true, video: false }), { iceServers: [] }, {});
    expect(await audioOnly.acquireMedia()).toEqual({ audio: true, video: false, view: null });

    const bridge = engineBridge();
    bridge.commands['shell:rtc.acquire_media'] = () => {
      throw 'rtc.acquire_media: no microphone';
    };
    const noMic = await ShellPeer.create(bridge, { iceServers: [] }, {});
    await expect(noMic.acquireMedia()).rejects.toBe('rtc.acquire_media: no microphone');
  });

  it("routes only its own connection's events: candidates, tracks, frames and states", async () => {
    const bridge = engineBridge();
    const seen: { candidates: IceCandidateJson[]; tracks: RemoteTrack[]; states: ConnectionState[] } = {
      candidates: [],
      tracks: [],
      states: [],
    };
    const peer = await ShellPeer.create(bridge, { iceServers: [] }, {
      onIceCandidate: (c) => seen.candidates.push(c),
      onTrack: (t) => seen.tracks.push(t),
      onConnectionState: (s) => seen.states.push(s),
    });
    await ShellPeer.create(bridge, { iceServers: [] }, {});
    const local = await peer.acquireMedia();

    bridge.emit('rtc', { id: 'pc2', type: 'icecandidate', candidate });
    bridge.emit('rtc', { id: 'pc1', type: 'icecandidate', candidate });
    bridge.emit('rtc', { id: 'pc1', type: 'track', kind: 'audio' });
    bridge.emit('rtc', { id: 'pc1', type: 'track', kind: 'video' });
    bridge.emit('rtc', { id: 'pc1', type: 'connectionstatechange', state: 'connected' });
    expect(seen.candidates).toEqual([candidate]);
    expect(seen.tracks.map((t) => [t.kind, t.view?.kind ?? null])).toEqual([
      ['audio', null],
      ['video', 'frames'],
    ]);
    expect(seen.states).toEqual(['connected']);

    const remote = seen.tracks[1]?.view;
    if (remote?.kind !== 'frames' || local.view?.kind !== 'frames') throw new Error('expected frame feeds');
    const shown = vi.fn();
    remote.frames.subscribe(shown);
    bridge.emit('rtc', { id: 'pc1', type: 'frame', source: 'remote', jpeg: 'AAAA', at: 1 });
    bridge.emit('rtc', { id: 'pc1', type: 'frame', source: 'local', jpeg: 'BBBB', at: 2 });
    expect(shown).toHaveBeenCalledExactlyOnceWith('data:image/jpeg;base64,AAAA');
    expect(local.view.frames.latest()).toBe('data:image/jpeg;base64,BBBB');
  });

  it('tracks the remote description and sends content switches and candidates with its id', async () => {
    const bridge = engineBridge();
    const peer = await ShellPeer.create(bridge, { iceServers: [] }, {});
    expect(peer.hasRemoteDescription()).toBe(false);
    await peer.setRemoteDescription({ type: 'offer', sdp: 'v=0\r\n' });
    expect(peer.hasRemoteDescription()).toBe(true);
    await peer.addIceCandidate(candidate);
    peer.setAudioEnabled(false);
    peer.setVideoEnabled(true);
    expect(bridge.invoke).toHaveBeenCalledWith('shell:rtc.add_ice_candidate', { id: 'pc1', candidate });
    expect(bridge.invoke).toHaveBeenCalledWith('shell:rtc.set_enabled', { id: 'pc1', kind: 'audio', enabled: false });
    expect(bridge.invoke).toHaveBeenCalledWith('shell:rtc.set_enabled', { id: 'pc1', kind: 'video', enabled: true });
  });

  it('after close or a failure, stops listening and refuses further steps', async () => {
    const bridge = engineBridge();
    const states: ConnectionState[] = [];
    const closed = await ShellPeer.create(bridge, { iceServers: [] }, { onConnectionState: (s) => states.push(s) });
    closed.close();
    closed.close();
    expect(bridge.invoke.mock.calls.filter(([name]) => name === 'shell:rtc.close')).toEqual([
      ['shell:rtc.close', { id: 'pc1' }],
    ]);
    bridge.emit('rtc', { id: 'pc1', type: 'connectionstatechange', state: 'connected' });
    expect(states).toEqual([]);
    await expect(closed.createOffer()).rejects.toThrow('closed');

    const failed = await ShellPeer.create(bridge, { iceServers: [] }, { onConnectionState: (s) => states.push(s) });
    bridge.emit('rtc', { id: 'pc2', type: 'connectionstatechange', state: 'failed' });
    bridge.emit('rtc', { id: 'pc2', type: 'connectionstatechange', state: 'connected' });
    expect(states).toEqual(['failed']);
    await expect(failed.createOffer()).rejects.toThrow('closed');
  });
});
