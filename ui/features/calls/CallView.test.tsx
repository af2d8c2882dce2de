import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HttpRequest } from '../../bridge/shell';
import { CallService, POLL_MS } from './CallService';
import { PushedFrames } from './rtc/frames';
import { fakePeerFactory, type FakeDevices } from './testing/fakePeer';
import { fakeSignaling, ok } from './testing/fakeSignaling';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { CallView } from './CallView';

let bridge: FakeBridge;
let services: AppServices;
let signaling: ReturnType<typeof fakeSignaling>;
let peers: ReturnType<typeof fakePeerFactory>;
let service: CallService;
let guestSend: () => ReturnType<typeof json>;
let onEnd: ReturnType<typeof vi.fn<() => void>>;

function http(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/session/live') return json(200, { sharing: false });
  if (path === '/api/session/guest' && request.method === 'GET') return json(200, { messages: [] });
  if (path === '/api/session/guest') return guestSend();
  return json(404, {});
}

function build(devices: FakeDevices): void {
  signaling = fakeSignaling();
  peers = fakePeerFactory(devices);
  service = new CallService({ request: signaling.request, createPeer: peers.create, defaultIceServers: () => [], now: () => Date.now() });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  guestSend = () => json(201, {});
  vi.stubGlobal('EventSource', FakeEventSource);
  FakeEventSource.reset();
  bridge = fakeBridge(
    { start_transcription: () => null, stop_transcription: () => null, check_auth_status: () => ({ authenticated: true, handle: 'al', token: 'tok' }) },
    http,
  );
  services = createAppServices(bridge);
  services.client.setHandle('al');
  onEnd = vi.fn<() => void>();
  build({ microphone: true, camera: true });
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function open(incomingCallId?: string): Promise<void> {
  renderWithServices(<CallView handle="al" partner="bo" onEnd={onEnd} incomingCallId={incomingCallId} service={service} />, services);
  await advance();
}

/** Places the call and brings it to "connected" the way the engine and the service would. */
async function connect(): Promise<void> {
  await open();
  signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
  await advance(POLL_MS);
  await act(async () => peers.latest().state('connected'));
}

const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;

/** The app's message stream open, as the root keeps it while signed in. */
async function openStream(): Promise<void> {
  await services.client.checkAuth();
  services.stream.init('al');
  services.stream.connectSSE();
  FakeEventSource.latest()!.open();
}

/** The service tells this side the call ended on the other. */
async function endedByService(reason: string): Promise<void> {
  await act(async () => FakeEventSource.latest()!.send('call_ended', { callId: 'c1', from: 'bo', reason }));
}
const visible = (id: string) => screen.getByTestId(id).style.display !== 'none';
const guestBodies = () => requestsTo(bridge, 'POST', '/api/session/guest').map((r) => JSON.parse(r.body ?? '{}') as Record<string, string>);

describe('CallView', () => {
  it('follows an outgoing call from "Calling" to a running duration, and "Hang up" hangs up and leaves', async () => {
    await open();
    expect(text('call-status')).toBe('Calling @bo...');
    expect(text('call-end')).toBe('Cancel');
    signaling.handlers.poll = () => ok({ status: 'answered', answer_sdp: 'v=0 answer', remote_candidates: [] });
    await advance(POLL_MS);
    expect(text('call-status')).toBe('Connecting...');
    await act(async () => peers.latest().state('connected'));
    expect([text('call-status'), text('call-duration'), text('call-end')]).toEqual(['@bo', '0:00', 'Hang up']);
    await advance(2_000);
    expect(text('call-duration')).toBe('0:02');

    fireEvent.click(screen.getByTestId('call-mute'));
    expect(text('call-mute')).toBe('Unmute');
    expect(peers.latest().audioEnabled).toBe(false);

    fireEvent.click(screen.getByTestId('call-end'));
    await advance();
    expect(signaling.actions('hangup')).toHaveLength(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('an audio-only call has no video strip and no camera button, and still plays the partner', async () => {
    build({ microphone: true, camera: false });
    await connect();
    expect(visible('video-strip')).toBe(false);
    expect(screen.getByTestId('remote-video').tagName).toBe('VIDEO');
    expect(text('call-mute')).toBe('Mute');
    expect(screen.queryByTestId('call-camera')).toBeNull();
    expect(text('transcript-header')).toContain('WebRTC audio');
  });

  it("shows the partner's video and the user's initial when only the partner has a camera", async () => {
    build({ microphone: true, camera: false });
    await connect();
    const frames = new PushedFrames();
    await act(async () => peers.latest().track({ kind: 'video', view: { kind: 'frames', frames } }));
    await act(async () => frames.push('data:image/jpeg;base64,AAAA'));
    expect(visible('video-strip')).toBe(true);
    expect(screen.getByTestId('remote-video').getAttribute('src')).toBe('data:image/jpeg;base64,AAAA');
    expect(text('local-initial')).toBe('A');
    expect(screen.queryByTestId('remote-initial')).toBeNull();
  });

  it('"Cam off" hides the preview behind the initial and switches the picture off, keeping the track', async () => {
    await connect();
    await act(async () => peers.latest().preview.push('data:image/jpeg;base64,BBBB'));
    expect(visible('video-strip')).toBe(true);
    expect(screen.getByTestId('local-video').getAttribute('src')).toBe('data:image/jpeg;base64,BBBB');
    expect(screen.getByTestId('local-video').style.transform).toBe('scaleX(-1)');
    expect(text('remote-initial')).toBe('B');
    fireEvent.click(screen.getByTestId('call-camera'));
    expect(text('call-camera')).toBe('Cam on');
    expect(text('local-initial')).toBe('A');
    expect(screen.queryByTestId('local-video')).toBeNull();
    expect([peers.latest().videoEnabled, peers.latest().closed]).toEqual([false, false]);
  });

  it('says the connection was lost, then that the partner hung up once the service says so, and stays until Close', async () => {
    await openStream();
    await connect();
    await act(async () => peers.latest().state('disconnected'));
    expect([text('call-status'), text('call-end')]).toEqual(['Connection lost', 'Close']);
    await endedByService('hangup');
    expect([text('call-status'), text('call-end')]).toEqual(['@bo hung up', 'Close']);
    expect(screen.queryByTestId('call-input')).toBeNull();
    expect(screen.queryByTestId('transcript-panel')).toBeNull();
    await advance(60_000);
    expect(onEnd).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('call-end'));
    await advance();
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(signaling.actions('hangup')).toHaveLength(0);
  });

  it.each([
    ['declined while ringing', 'declined', undefined, '@bo declined'],
    ['rang out', 'no_answer', undefined, 'No answer'],
    ['cancelled by the caller while answering', 'cancelled', 'c1', '@bo cancelled'],
  ])('says the call was %s, with Close and no error', async (_name, reason, incomingCallId, status) => {
    await openStream();
    // An answer waits for the caller's offer, which never comes before the cancel.
    signaling.handlers.poll = () => ok({ status: 'ringing', offer_sdp: null, remote_candidates: [] });
    await open(incomingCallId);
    await endedByService(reason);
    await advance(1_000);
    expect([text('call-status'), text('call-end'), text('call-error')]).toEqual([status, 'Close', null]);
    expect(signaling.actions('hangup')).toHaveLength(0);
  });

  it('says why a call could not start', async () => {
    signaling.handlers.poll = () => ok({ status: 'ended', offer_sdp: null, remote_candidates: [] });
    await open('c9');
    expect([text('call-status'), text('call-error'), text('call-end')]).toEqual(['Connecting...', 'Failed to connect call', 'Close']);
    cleanup();

    build({ microphone: true, camera: true });
    signaling.handlers.initiate = () => ok({ success: false, error: 'not paired' });
    await open();
    expect([text('call-status'), text('call-error')]).toEqual(['Calling @bo...', 'Could not reach @bo. Make sure you are paired.']);
  });

  it('hangs up a running call when the screen closes, also one still being placed', async () => {
    await open();
    cleanup();
    await advance();
    expect(signaling.actions('hangup')).toHaveLength(1);
    expect(peers.latest().closed).toBe(true);

    build({ microphone: true, camera: true });
    let initiated!: (answer: ReturnType<typeof ok>) => void;
    signaling.handlers.initiate = () => new Promise((resolve) => (initiated = resolve));
    await open();
    cleanup();
    initiated(ok({ success: true, callId: 'c2' }));
    await advance();
    expect(signaling.actions('hangup').map((r) => r.body?.callId)).toEqual(['c2']);
    expect(service.getCallInfo()).toBeNull();
  });

  it('types into the partner\'s agent with Enter; a failed send keeps the text', async () => {
    await connect();
    const input = screen.getByTestId('call-input') as HTMLInputElement;
    guestSend = () => json(500, {});
    fireEvent.change(input, { target: { value: '  run the tests  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await advance();
    expect(input.value).toBe('  run the tests  ');
    guestSend = () => json(201, {});
    fireEvent.keyDown(input, { key: 'Enter' });
    await advance();
    expect(input.value).toBe('');
    expect(guestBodies().map((b) => [b.to, b.message])).toEqual([
      ['bo', 'run the tests'],
      ['bo', 'run the tests'],
    ]);
    fireEvent.click(screen.getByTestId('transcript-header'));
    expect(text('transcript-sent-count')).toBe('(1 sent)');
  });
});

describe('voice prompts', () => {
  async function transcribing(): Promise<void> {
    await connect();
    fireEvent.click(screen.getByTestId('call-transcribe'));
    expect(text('call-transcribe')).toBe('...');
    await advance();
    await act(async () => bridge.emit('transcription-status', 'running'));
    expect(text('transcript-box')).toBe('Listening...');
  }
  const say = (words: string, at = '14:03:27') => act(async () => bridge.emit('transcription', { text: words, timestamp: at }));

  it("sends a push-to-prompt capture to the partner's session with the header, and flashes where it went", async () => {
    await transcribing();
    await say('before pressing');
    fireEvent.click(screen.getByTestId('ptt-partner'));
    expect(text('ptt-partner')).toBe('Speaking to @bo...');
    expect(text('transcript-hint')).toBe('Recording → @bo...');
    await say('add a retry');
    await say('to the fetch');
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await advance();
    expect(guestBodies()).toEqual([{ from: 'al', to: 'bo', message: '[Voice prompt from @al]\n\nadd a retry to the fetch' }]);
    expect(text('sent-flash')).toBe('Sent to @bo:add a retry to the fetch');
    await advance(3_000);
    expect(screen.queryByTestId('sent-flash')).toBeNull();
  });

  it('switching targets sends the first capture, then captures for the user\'s own session', async () => {
    await transcribing();
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await say('for bo');
    fireEvent.click(screen.getByTestId('ptt-self'));
    await say('for me');
    fireEvent.click(screen.getByTestId('ptt-self'));
    await advance();
    expect(guestBodies().map((b) => [b.to, b.message])).toEqual([
      ['bo', '[Voice prompt from @al]\n\nfor bo'],
      ['al', '[Voice prompt from @al (self)]\n\nfor me'],
    ]);
    expect(text('sent-flash')).toContain('Sent to my session:');
  });

  it('sends nothing for a capture with nothing recognised, and sends a capture before stopping', async () => {
    await transcribing();
    fireEvent.click(screen.getByTestId('ptt-partner'));
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await advance();
    expect(guestBodies()).toEqual([]);
    expect(screen.queryByTestId('sent-flash')).toBeNull();

    fireEvent.click(screen.getByTestId('ptt-self'));
    await say('half a thought');
    fireEvent.click(screen.getByTestId('call-transcribe'));
    await advance();
    const calls = bridge.invoke.mock.calls;
    const guestSendAt = calls.findIndex(([name, args]) => name === 'shell:http.fetch' && (args as unknown as HttpRequest).method === 'POST');
    const stopAt = calls.findIndex(([name]) => name === 'stop_transcription');
    expect(guestBodies().map((b) => b.message)).toEqual(['[Voice prompt from @al (self)]\n\nhalf a thought']);
    expect(guestSendAt).toBeGreaterThan(-1);
    expect(stopAt).toBeGreaterThan(guestSendAt);
    expect(text('call-transcribe')).toBe('Transcribe');
  });

  it('marks an 80-character flash with "..." though nothing was cut, and keeps the last 51 segments', async () => {
    await transcribing();
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await say('x'.repeat(80));
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await advance();
    expect(text('sent-flash-text')).toBe(`${'x'.repeat(80)}...`);

    for (let i = 0; i < 60; i += 1) await say(`segment ${i}`);
    const shown = screen.getAllByTestId('transcript-segment').map((s) => s.textContent);
    expect(shown).toHaveLength(51);
    expect(shown[0]).toBe('14:03:27segment 9');
  });

  it('shows a start failure and an error event, sending what was captured so far', async () => {
    bridge.commands.start_transcription = () => Promise.reject('Speech model not downloaded');
    await connect();
    fireEvent.click(screen.getByTestId('call-transcribe'));
    await advance();
    expect([text('transcription-error'), text('call-transcribe')]).toEqual(['Speech model not downloaded', 'Transcribe']);

    bridge.commands.start_transcription = () => null;
    fireEvent.click(screen.getByTestId('call-transcribe'));
    await act(async () => bridge.emit('transcription-status', 'running'));
    fireEvent.click(screen.getByTestId('ptt-partner'));
    await say('so far');
    await act(async () => bridge.emit('transcription-error', 'Microphone disconnected'));
    await advance();
    expect(text('transcription-error')).toBe('Microphone disconnected');
    expect(guestBodies().map((b) => b.message)).toEqual(['[Voice prompt from @al]\n\nso far']);
    expect(screen.queryByTestId('ptt-partner')).toBeNull();
  });

  it('stops the transcription when the call leaves "connected", and when the screen closes while it starts', async () => {
    const stops = () => bridge.invoke.mock.calls.filter(([name]) => name === 'stop_transcription').length;
    await transcribing();
    await act(async () => peers.latest().state('failed'));
    await advance();
    expect(stops()).toBe(1);
    cleanup();

    build({ microphone: true, camera: true });
    let started!: () => void;
    bridge.commands.start_transcription = () => new Promise<null>((resolve) => (started = () => resolve(null)));
    await connect();
    fireEvent.click(screen.getByTestId('call-transcribe'));
    cleanup();
    await act(async () => started());
    await advance();
    expect(stops()).toBe(2);
  });

  it('pastes notes in pieces to the chosen session, keeping the text when the first piece is refused', async () => {
    await connect();
    fireEvent.click(screen.getByTestId('transcript-header'));
    fireEvent.click(screen.getByTestId('tab-paste'));
    const box = screen.getByTestId('paste-box') as HTMLTextAreaElement;
    guestSend = () => json(500, {});
    fireEvent.change(box, { target: { value: 'notes from the meeting' } });
    fireEvent.click(screen.getByTestId('paste-send'));
    await advance();
    expect(box.value).toBe('notes from the meeting');

    guestSend = () => json(201, {});
    fireEvent.click(screen.getByTestId('paste-to-self'));
    expect(text('paste-send')).toBe('Send to mine');
    fireEvent.click(screen.getByTestId('paste-send'));
    await advance();
    expect(box.value).toBe('');
    expect(guestBodies().map((b) => [b.to, b.message])).toEqual([
      ['bo', '[Voice prompt from @al]\n\nnotes from the meeting'],
      ['al', '[Voice prompt from @al]\n\nnotes from the meeting'],
    ]);
    expect(text('transcript-sent-count')).toBe('(1 sent)');
    expect(screen.queryByTestId('sent-flash')).toBeNull();
  });

  it('shares through the picker, says so, and follows the other side’s share from the stream', async () => {
    await openStream();
    await connect();
    expect(screen.queryByTestId('share-picker')).toBeNull();
    fireEvent.click(screen.getByTestId('share-screen'));
    await advance();
    const sources = screen.getAllByTestId('share-source');
    expect(sources.map((source) => source.getAttribute('aria-label'))).toEqual(['Entire screen', 'Window: editor — main.cpp']);
    fireEvent.click(sources[1]!);
    await advance();
    expect(peers.latest().sharing).toBe('window:7');
    expect(text('share-local')).toContain('You are sharing your screen');
    fireEvent.click(screen.getByTestId('share-stop'));
    expect(peers.latest().sharing).toBeUndefined();
    expect(screen.getByTestId('share-screen')).toBeTruthy();

    // A share that cannot start says why, and the picker goes.
    peers.latest().shareFailure = 'rtc.start_share: that window is gone';
    fireEvent.click(screen.getByTestId('share-screen'));
    await advance();
    fireEvent.click(screen.getAllByTestId('share-source')[1]!);
    await advance();
    expect(text('share-notice')).toBe('Could not share the screen: that window is gone');
    expect(screen.queryByTestId('share-picker')).toBeNull();

    await act(async () => FakeEventSource.latest()!.send('call_share', { callId: 'c1', from: 'bo', sharing: true }));
    expect(text('share-remote')).toContain('@bo is sharing their screen');
    expect(peers.latest().viewerTitle).toBe('@bo is sharing their screen');
    await act(async () => FakeEventSource.latest()!.send('call_share', { callId: 'c1', from: 'bo', sharing: false }));
    expect(screen.queryByTestId('share-remote')).toBeNull();
    expect(peers.latest().viewerTitle).toBeNull();
  });
});
