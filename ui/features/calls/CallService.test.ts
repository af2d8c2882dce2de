import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CallService, CONNECTING_POLL_MS, CONNECTION_LIMIT_MS, OFFER_RETRY_MS, OFFER_WAIT_MS, POLL_MS } from './CallService';
import { fakePeerFactory, hostCandidate } from './testing/fakePeer';
import { fakeSignaling, ok, status } from './testing/fakeSignaling';
import type { CallEnding, CallInfo } from './types';

const DEFAULT_STUN = [{ urls: 'stun:default-a.test:19302' }, { urls: 'stun:default-b.test:19302' }];

let signaling: ReturnType<typeof fakeSignaling>;
let peers: ReturnType<typeof fakePeerFactory>;
let emitted: CallInfo[];
let service: CallService;
let errors: ReturnType<typeof vi.spyOn>;
let logs: ReturnType<typeof vi.spyOn>;

function build(devices = { microphone: true, camera: true }): CallService {
  signaling = fakeSignaling();
  peers = fakePeerFactory(devices);
  emitted = [];
  const created = new CallService({
    request: signaling.request,
    createPeer: peers.create,
    defaultIceServers: () => DEFAULT_STUN,
    now: () => Date.now(),
  });
  created.setHandle('al');
  created.setOnStateChange((info) => emitted.push(info));
  return created;
}

const states = () => emitted.map((info) => info.state);
const lastEnding = () => emitted.at(-1)?.ending;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  logs = vi.spyOn(console, 'log').mockImplementation(() => {});
  service = build();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('placing a call', () => {
  it('initiates, sends the offer, rings, and connects once the answer SDP is polled', async () => {
    const localStreams: unknown[] = [];
    service.setOnLocalStream((media) => localStreams.push(media));
    expect(await service.call('bo')).toBe(true);
    expect(signaling.actions('initiate')[0]?.body).toEqual({ action: 'initiate', from: 'al', to: 'bo' });
    expect(signaling.actions('offer')[0]?.body).toEqual({ action: 'offer', callId: 'c1', from: 'al', sdp: 'v=0 offer' });
    expect(localStreams).toHaveLength(1);
    expect(states()).toEqual(['ringing']);
    expect(emitted[0]).toMatchObject({ callId: 'c1', partner: 'bo', direction: 'outgoing', duration: 0 });

    signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
    await advance(POLL_MS);
    expect(peers.latest().remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    expect(states()).toEqual(['ringing', 'connecting']);
  });

  it('refuses without a handle, or while a call exists, and sends nothing', async () => {
    await service.call('bo');
    const before = signaling.requests.length;
    expect(await service.call('cy')).toBe(false);
    expect(await service.checkIncoming()).toBeNull();
    expect(signaling.requests.length).toBe(before);

    const signedOut = build();
    signedOut.setHandle(null);
    expect(await signedOut.call('bo')).toBe(false);
    expect(signaling.requests).toHaveLength(0);
  });

  it('returns false and creates no call when "initiate" is refused or has no call id', async () => {
    const answers = [ok({ success: true }), ok({ success: false, callId: 'c9' }), status(403, { error: 'not paired' })];
    for (const answer of answers) {
      service = build();
      signaling.handlers.initiate = () => answer;
      expect(await service.call('bo')).toBe(false);
      expect(service.getCallInfo()).toBeNull();
      expect(emitted).toEqual([]);
      expect(peers.peers).toHaveLength(0);
    }
  });

  it('places an audio-only call without a camera, and fails after clean-up without a microphone', async () => {
    service = build({ microphone: true, camera: false });
    expect(await service.call('bo')).toBe(true);
    expect(service.getLocalStream()).toMatchObject({ audio: true, video: false });

    service = build({ microphone: false, camera: false });
    expect(await service.call('bo')).toBe(false);
    expect(errors).toHaveBeenCalledWith('[callService] call error:', expect.any(Error));
    expect(peers.latest().closed).toBe(true);
    expect(service.getCallInfo()).toBeNull();
    expect(signaling.actions('offer')).toHaveLength(0);
    // The service is not told; a fresh call can start.
    expect(signaling.actions('hangup')).toHaveLength(0);
  });
});

describe('candidates', () => {
  it('sends a local candidate once however often the engine reports it, and adds a remote one once over ten polls', async () => {
    await service.call('bo');
    const peer = peers.latest();
    peer.candidate(hostCandidate(1));
    peer.candidate(hostCandidate(1));
    peer.candidate(hostCandidate(2));
    expect(signaling.actions('candidate').map((r) => r.body?.candidate)).toEqual([hostCandidate(1), hostCandidate(2)]);

    // The same text arriving from the far side is a different key: it is added, not taken for our own.
    signaling.handlers.poll = () => ok({ status: 'ringing', remote_candidates: [hostCandidate(1), hostCandidate(3)] });
    await advance(POLL_MS * 10);
    expect(signaling.actions('poll')).toHaveLength(10);
    expect(peer.added).toEqual([hostCandidate(1), hostCandidate(3)]);
  });

  it('skips remote candidates the engine refuses, and keeps polling through failed answers', async () => {
    await service.call('bo');
    const peer = peers.latest();
    peer.failAddCandidate = true;
    let n = 0;
    signaling.handlers.poll = () => {
      n += 1;
      if (n === 1) throw new Error('network down');
      if (n === 2) throw new SyntaxError('Unexpected token < in JSON');
      return ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [hostCandidate(4)] });
    };
    await advance(POLL_MS * 3);
    expect(states()).toEqual(['ringing', 'connecting']);
    expect(peer.added).toEqual([]);
  });
});

describe('ending', () => {
  it("ends the caller's call at the next poll after the callee rejects, then cleans up without emitting", async () => {
    await service.call('bo');
    signaling.handlers.poll = () => ok({ status: 'rejected' });
    await advance(POLL_MS);
    expect(states()).toEqual(['ringing', 'ended']);
    expect(service.getCallInfo()).toBeNull();
    expect(peers.latest().closed).toBe(true);
    await advance(POLL_MS * 3);
    expect(signaling.actions('poll')).toHaveLength(1);
    expect(states()).toEqual(['ringing', 'ended']);
  });

  it('ends an unanswered call 30 s after its offer and does not tell the service', async () => {
    await service.call('bo');
    await advance(CONNECTION_LIMIT_MS - 1);
    expect(states()).toEqual(['ringing']);
    await advance(1);
    expect(errors).toHaveBeenCalledWith('[callService] Connection timeout after 30s');
    expect(states()).toEqual(['ringing', 'ended']);
    expect(service.getCallInfo()).toBeNull();
    expect(signaling.actions('hangup')).toHaveLength(0);
  });

  it('hangs up: "ended" emitted, the service told, and everything released even when the request fails', async () => {
    await service.call('bo');
    service.toggleMute();
    service.toggleVideo();
    signaling.handlers.hangup = () => {
      throw new Error('offline');
    };
    await service.hangup();
    expect(states()).toEqual(['ringing', 'ended']);
    expect(signaling.actions('hangup')[0]?.body).toEqual({ action: 'hangup', callId: 'c1', from: 'al' });
    expect(peers.latest().closed).toBe(true);
    expect([service.getCallInfo(), service.getMuted(), service.getVideoOff(), service.getLocalStream()]).toEqual([null, false, false, null]);
  });

  it('lets go of the devices before the service answers the hang-up, so a call answered meanwhile keeps its own', async () => {
    await service.call('bo');
    const first = peers.latest();
    let answered!: (value: ReturnType<typeof ok>) => void;
    signaling.handlers.hangup = () => new Promise((resolve) => (answered = resolve));
    const hangingUp = service.hangup();
    expect([first.closed, service.getCallInfo()]).toEqual([true, null]);
    signaling.handlers.poll = () => ok({ status: 'ringing', offer_sdp: 'v=0 offer', remote_candidates: [] });
    expect(await service.answer('c7', 'cy')).toBe(true);
    answered(ok({ success: true }));
    await hangingUp;
    expect(service.getCallInfo()?.callId).toBe('c7');
    expect(peers.latest().closed).toBe(false);
  });

  it.each(['disconnected', 'failed', 'closed'] as const)('ends the call when the connection reports "%s"', async (state) => {
    await service.call('bo');
    peers.latest().state('connected');
    peers.latest().state(state);
    expect(states()).toEqual(['ringing', 'connected', 'ended']);
    expect(service.getCallInfo()).toBeNull();
  });

  it('ignores what a closed connection of an earlier call still reports', async () => {
    await service.call('bo');
    const first = peers.latest();
    await service.hangup();
    await service.call('cy');
    first.state('failed');
    first.candidate(hostCandidate(7));
    expect(service.getCallInfo()?.partner).toBe('cy');
    expect(signaling.actions('candidate')).toHaveLength(0);
  });
});

describe('why a call ended', () => {
  const connected = async () => {
    await service.call('bo');
    peers.latest().state('connected');
  };
  const ringing = () => service.call('bo').then(() => undefined);
  const answering = () => service.answer('c1', 'bo').then(() => undefined);

  it.each<[string, () => Promise<void>, () => Promise<unknown> | void, CallEnding]>([
    ['the callee declines', ringing, () => ((signaling.handlers.poll = () => ok({ status: 'rejected' })), advance(POLL_MS)), 'declined'],
    ['the service ends a call still ringing', ringing, () => ((signaling.handlers.poll = () => ok({ status: 'ended' })), advance(POLL_MS)), 'no_answer'],
    ['the caller ends it while the callee connects', answering, () => ((signaling.handlers.poll = () => ok({ status: 'ended' })), advance(POLL_MS)), 'they_hung_up'],
    ['nobody answers in 30 s', ringing, () => advance(CONNECTION_LIMIT_MS), 'no_answer'],
    ['an answered call does not connect in 30 s', answering, () => advance(CONNECTION_LIMIT_MS), 'not_connected'],
    ['the connection fails before it stood', answering, () => peers.latest().state('failed'), 'not_connected'],
    ['the connection drops', connected, () => peers.latest().state('disconnected'), 'connection_lost'],
    ['the user gives up a ringing call', ringing, () => service.hangup(), 'you_cancelled'],
    ['the user hangs up', connected, () => service.hangup(), 'you_hung_up'],
    ['the service says the other side hung up', connected, () => service.endedElsewhere('c1', 'hangup'), 'they_hung_up'],
    ['the service says so without a reason', ringing, () => service.endedElsewhere('c1', null), 'they_hung_up'],
    ['the service says the caller cancelled', answering, () => service.endedElsewhere('c1', 'cancelled'), 'cancelled'],
  ])('when %s', async (_name, start, end, ending) => {
    await start();
    await end();
    expect([states().at(-1), lastEnding(), service.getCallInfo()]).toEqual(['ended', ending, null]);
  });

  it("takes the service's word over a dropped connection, never over the user's own end or for another call", async () => {
    await connected();
    peers.latest().state('disconnected');
    service.endedElsewhere('c9', 'hangup');
    expect(lastEnding()).toBe('connection_lost');
    service.endedElsewhere('c1', 'hangup');
    expect([states().at(-1), lastEnding()]).toEqual(['ended', 'they_hung_up']);
    expect(emitted).toHaveLength(4);

    service = build();
    await connected();
    await service.hangup();
    service.endedElsewhere('c1', 'hangup');
    expect([lastEnding(), emitted.length]).toEqual(['you_hung_up', 3]);
  });
});

describe('the answer reaching the caller', () => {
  it('is read at once when the stream says so, then the candidates four times a second until connected', async () => {
    await service.call('bo');
    const polls = () => signaling.actions('poll').length;
    await advance(POLL_MS / 3);
    expect(polls()).toBe(0);
    signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
    service.answeredElsewhere('someone-else');
    await advance(0);
    expect(polls()).toBe(0);
    service.answeredElsewhere('c1');
    await advance(0);
    expect(polls()).toBe(1);
    expect(peers.latest().remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    await advance(CONNECTING_POLL_MS * 4);
    expect(polls()).toBe(5);
    peers.latest().state('connected');
    await advance(POLL_MS * 4);
    expect(polls()).toBe(5);
  });
});

describe('a connected call', () => {
  it('stops polling once connected and counts the duration 0, 1, 2… each second', async () => {
    await service.call('bo');
    signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
    await advance(POLL_MS);
    peers.latest().state('connected');
    const pollsAtConnection = signaling.actions('poll').length;
    await advance(10_000);
    expect(signaling.actions('poll').length).toBe(pollsAtConnection);
    const connected = emitted.filter((info) => info.state === 'connected').map((info) => info.duration);
    expect(connected.slice(0, 4)).toEqual([0, 1, 2, 3]);
    // The 30 s limit was cancelled by the connection.
    await advance(CONNECTION_LIMIT_MS);
    expect(service.getCallInfo()?.state).toBe('connected');
  });

  it('switches the content of microphone and camera off and on, and only the flags without a stream', async () => {
    expect(service.toggleMute()).toBe(true);
    expect(service.toggleMute()).toBe(false);
    await service.call('bo');
    const peer = peers.latest();
    expect(service.toggleMute()).toBe(true);
    expect(service.toggleVideo()).toBe(true);
    expect([peer.audioEnabled, peer.videoEnabled]).toEqual([false, false]);
    expect(service.toggleVideo()).toBe(false);
    expect(peer.videoEnabled).toBe(true);
  });
});

describe('screen sharing', () => {
  async function connected(): Promise<void> {
    await service.call('bo');
    signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
    await advance(POLL_MS);
    peers.latest().state('connected');
  }
  const shares = () => signaling.actions('share').map((request) => request.body?.sharing);

  it('shares once connected, tells the other side, and stops on the user’s word or by itself with the reason', async () => {
    expect(await service.startSharing('screen')).toBe('Screens can be shared once the call is connected.');
    await connected();
    const peer = peers.latest();
    expect(await service.startSharing('window:7')).toBeNull();
    expect(peer.sharing).toBe('window:7');
    expect(service.getCallInfo()).toMatchObject({ sharing: true });
    expect(signaling.actions('share')[0]?.body).toEqual({ action: 'share', callId: 'c1', from: 'al', sharing: true });

    service.stopSharing();
    expect(peer.sharing).toBeUndefined();
    expect(service.getCallInfo()?.sharing).toBeUndefined();
    expect(shares()).toEqual([true, false]);

    // A window that closes ends the share by itself: the reason stays until the next share.
    await service.startSharing('window:7');
    peer.shareEnded('The shared window was closed.');
    expect(service.getCallInfo()).toMatchObject({ state: 'connected', shareNotice: 'The shared window was closed.' });
    expect(service.getCallInfo()?.sharing).toBeUndefined();
    expect(shares()).toEqual([true, false, true, false]);
    // What a share that is already over reports again changes nothing.
    peer.shareEnded('again');
    expect(shares()).toHaveLength(4);
    await service.startSharing('screen');
    expect(service.getCallInfo()?.shareNotice).toBeUndefined();
  });

  it('says why a share could not start, and tells the other side nothing', async () => {
    await connected();
    const peer = peers.latest();
    peer.shareFailure = 'rtc.start_share: that window is gone';
    expect(await service.startSharing('window:7')).toBe('Could not share the screen: that window is gone');
    expect(service.getCallInfo()).toMatchObject({ shareNotice: 'Could not share the screen: that window is gone' });
    expect(shares()).toEqual([]);
  });

  it('opens the viewer when the other side shares and closes it when they stop, for this call only', async () => {
    await connected();
    const peer = peers.latest();
    service.sharedElsewhere('c-other', true);
    expect(peer.viewerTitle).toBeNull();
    service.sharedElsewhere('c1', true);
    expect(peer.viewerTitle).toBe('@bo is sharing their screen');
    expect(service.getCallInfo()).toMatchObject({ partnerSharing: true });
    peer.hideRemoteScreen(); // the user closed the window: Open viewer brings it back
    service.openViewer();
    expect(peer.viewerTitle).toBe('@bo is sharing their screen');
    service.sharedElsewhere('c1', false);
    expect(peer.viewerTitle).toBeNull();
    expect(service.getCallInfo()?.partnerSharing).toBeUndefined();
    service.openViewer();
    expect(peer.viewerTitle).toBeNull();
  });

  it('ends with the call: nothing shared or watched survives it', async () => {
    await connected();
    const peer = peers.latest();
    await service.startSharing('screen');
    service.sharedElsewhere('c1', true);
    await service.hangup();
    expect(peer.closed).toBe(true);
    service.sharedElsewhere('c1', true);
    expect(await service.startSharing('screen')).not.toBeNull();
  });
});

describe('answering', () => {
  it('applies the offer and the candidates already stored, sends the answer and polls', async () => {
    signaling.handlers.poll = () => ok({ status: 'ringing', offer_sdp: 'v=0 offer', remote_candidates: [hostCandidate(5)] });
    expect(await service.answer('c7', 'bo')).toBe(true);
    const peer = peers.latest();
    expect(peer.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 offer' });
    expect(peer.added).toEqual([hostCandidate(5)]);
    expect(signaling.actions('answer')[0]?.body).toEqual({ action: 'answer', callId: 'c7', from: 'al', sdp: 'v=0 answer' });
    expect(emitted[0]).toMatchObject({ callId: 'c7', partner: 'bo', state: 'connecting', direction: 'incoming' });
    // While the two connect, the candidates are read four times a second. Candidates applied with the
    // offer are not keyed, so the first poll hands them over once more.
    await advance(CONNECTING_POLL_MS * 3);
    expect(signaling.actions('poll')).toHaveLength(4);
    expect(peer.added).toEqual([hostCandidate(5), hostCandidate(5)]);
  });

  it('waits for an offer still on its way (the banner rings from the event, before the offer is stored), or gives up', async () => {
    let polls = 0;
    signaling.handlers.poll = () => ok({ status: 'ringing', offer_sdp: ++polls < 3 ? null : 'v=0 offer', remote_candidates: [] });
    const answered = service.answer('c7', 'bo');
    await advance(OFFER_RETRY_MS * 2);
    expect(await answered).toBe(true);
    expect(peers.latest().remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 offer' });
    expect(signaling.actions('answer')).toHaveLength(1);

    await service.hangup();
    signaling.handlers.poll = () => ok({ status: 'ringing', offer_sdp: null, remote_candidates: [] });
    const abandoned = service.answer('c8', 'bo');
    await advance(OFFER_WAIT_MS + OFFER_RETRY_MS);
    expect(await abandoned).toBe(false);
    expect(errors).toHaveBeenCalledWith('[callService] No offer SDP found');
    expect(service.getCallInfo()).toBeNull();
  });

  it('fails with "No offer SDP found" when the caller gave up before the offer was stored', async () => {
    signaling.handlers.poll = () => ok({ status: 'ended', offer_sdp: null, remote_candidates: [] });
    expect(await service.answer('c7', 'bo')).toBe(false);
    expect(errors).toHaveBeenCalledWith('[callService] No offer SDP found');
    expect(peers.latest().closed).toBe(true);
    expect(service.getCallInfo()).toBeNull();
    expect(states()).toEqual(['connecting']);
  });
});

describe('ICE servers', () => {
  it("uses the configured STUN servers until the service's list arrives, then keeps that list when a later fetch fails", async () => {
    signaling.handlers['ice-servers'] = () => status(503);
    await service.call('bo');
    expect(peers.latest().options.iceServers).toEqual(DEFAULT_STUN);
    await service.hangup();

    const relay = [{ urls: 'stun:s.test:3478' }, { urls: 'turn:t.test:3478', username: 'u', credential: 'p' }];
    signaling.handlers['ice-servers'] = () => ok({ success: true, iceServers: relay, source: 'stun+turn' });
    await service.call('bo');
    expect(logs).toHaveBeenCalledWith('[callService] ICE servers loaded (stun+turn): 2 servers');
    await service.hangup();

    signaling.handlers['ice-servers'] = () => {
      throw new Error('offline');
    };
    await service.call('bo');
    expect(errors).toHaveBeenCalledWith('[callService] Failed to fetch ICE servers:', expect.any(Error));
    expect(peers.latest().options.iceServers).toEqual(relay);
  });
});

describe('incoming check and declining', () => {
  it('reports a ringing call only when the service says so, and asks with the handle encoded', async () => {
    const cases: [() => ReturnType<typeof ok>, unknown][] = [
      [() => ok({ success: true, incoming: true, callId: 'c3', from: 'bo' }), { callId: 'c3', from: 'bo' }],
      [() => ok({ success: true, incoming: false }), null],
      [() => status(500, { success: true, incoming: true, callId: 'c3', from: 'bo' }), null],
      [() => { throw new Error('offline'); }, null],
    ];
    service.setHandle('al b');
    for (const [answer, expected] of cases) {
      signaling.handlers.incoming = answer;
      expect(await service.checkIncoming()).toEqual(expected);
    }
    expect(signaling.requests[0]?.path).toBe('/call/signal?handle=al%20b');
  });

  it('tells a check that found no call from one that could not tell', async () => {
    const cases: [() => ReturnType<typeof ok>, unknown][] = [
      [() => ok({ success: true, incoming: false }), { known: true, call: null }],
      [() => ok({ success: true, incoming: true, callId: 'c3', from: 'bo' }), { known: true, call: { callId: 'c3', from: 'bo' } }],
      [() => ok({ success: true, incoming: true, callId: 7, from: 'bo' }), { known: false }],
      [() => ok({ success: false }), { known: false }],
      [() => status(502, {}), { known: false }],
      [() => { throw new Error('offline'); }, { known: false }],
    ];
    for (const [answer, expected] of cases) {
      signaling.handlers.incoming = answer;
      expect(await service.readIncoming()).toEqual(expected);
    }
  });

  it('declines without touching local state; a request that did not go out answers false', async () => {
    expect(await service.reject('c3')).toBe(true);
    expect(signaling.actions('reject')[0]?.body).toEqual({ action: 'reject', callId: 'c3', from: 'al' });
    signaling.handlers.reject = () => {
      throw new Error('offline');
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await service.reject('c3')).toBe(false);
    expect(emitted).toEqual([]);
  });
});
