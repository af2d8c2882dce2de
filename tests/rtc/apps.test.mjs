// Two app instances calling each other, and the app's own limits: no camera (an audio-only call),
// no microphone (the failure, with nothing left open).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  bundleClient,
  CallSide,
  connect,
  startCallApp,
  startPulse,
  startXvfb,
  waitConnected,
  waitFor,
} from './harness.mjs';

describe('calls between two app instances', () => {
  let xvfb;
  let pulse;
  let first;
  let second;
  let client;

  before(async () => {
    client = bundleClient();
    [xvfb, pulse] = await Promise.all([startXvfb(), startPulse()]);
    [first, second] = await Promise.all([
      startCallApp({ display: xvfb.display, env: { ...pulse.env, QUARN_RTC_CAMERA: 'test' } }),
      // The second instance has no camera and plays into its own sink.
      startCallApp({ display: xvfb.display, env: { ...pulse.env, QUARN_RTC_CAMERA: 'none', PULSE_SINK: 'app2_out' } }),
    ]);
  });

  after(async () => {
    await Promise.all([first?.stop(), second?.stop()]);
    await Promise.all([pulse?.stop(), xvfb?.stop()]);
  });

  it('connect; audio both ways; video from the one with a camera; no camera means an audio-only side', async () => {
    const a = new CallSide('first', first.session, client);
    const b = new CallSide('second', second.session, client);
    await Promise.all([a.load(), b.load()]);
    const call = await connect(a, b);
    try {
      assert.deepEqual(call.callerMedia, { audio: true, video: true });
      assert.deepEqual(call.calleeMedia, { audio: true, video: false });
      await Promise.all([waitConnected(a), waitConnected(b)]);
      await waitFor(async () => (await b.status()).framesLastSecond >= 10, 'the camera seen by the second app');
      // Each side plays the other's microphone on its own sink.
      await waitFor(async () => (await pulse.sinkLevel('app_out', 600)) > 0.01, 'audio at the first app');
      await waitFor(async () => (await pulse.sinkLevel('app2_out', 600)) > 0.01, 'audio at the second app');
      const tracks = (await a.status()).tracks;
      assert.deepEqual(tracks, ['audio'], 'the side without a camera sends audio only');
    } finally {
      await call.stopRelay();
    }
    await Promise.all([a.call('close'), b.call('close')]);
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'both microphones released');
  });
});

describe('an app without a microphone', () => {
  let xvfb;
  let pulse;
  let app;
  let client;

  before(async () => {
    client = bundleClient();
    [xvfb, pulse] = await Promise.all([startXvfb(), startPulse({ microphone: false })]);
    app = await startCallApp({ display: xvfb.display, env: { ...pulse.env, QUARN_RTC_CAMERA: 'test' } });
  });

  after(async () => {
    await app?.stop();
    await Promise.all([pulse?.stop(), xvfb?.stop()]);
  });

  it('fails to acquire media and keeps nothing open (a speaker monitor is no microphone)', async () => {
    const side = new CallSide('app', app.session, client);
    await side.load();
    await side.call('create', { iceServers: [] });
    await assert.rejects(side.call('acquire'), /no microphone/);
    await side.call('close');
    assert.deepEqual((await app.invoke('shell:rtc.list', {})).value, []);
    assert.deepEqual(pulse.sourceOutputs(), []);
  });

  it('refuses operations whose arguments leave out what they need, and keeps running', async () => {
    const created = await app.invoke('shell:rtc.create', { iceServers: [] });
    assert.equal(created.ok, true, JSON.stringify(created));
    const id = created.value.id;
    const refusals = [
      ['set_remote_description', { id }, /a description needs `type` and `sdp` text/],
      ['set_local_description', { id, type: 'offer' }, /a description needs `type` and `sdp` text/],
      ['add_ice_candidate', { id, candidate: { sdpMid: '0' } }, /`candidate` must be an ICE candidate object/],
      ['add_ice_candidate', { id }, /`candidate` must be an ICE candidate object/],
      ['set_enabled', { id, kind: 'audio' }, /needs `kind` and a flag `enabled`/],
      ['set_enabled', { id, enabled: true }, /needs `kind` and a flag `enabled`/],
      ['create_offer', { id: 'pc-nobody' }, /no such peer connection/],
      ['renegotiate', { id }, /not an rtc operation/],
    ];
    for (const [operation, args, refusal] of refusals) {
      const answer = await app.invoke(`shell:rtc.${operation}`, args);
      assert.equal(answer.ok, false, `${operation} ${JSON.stringify(args)} was accepted`);
      assert.match(String(answer.value), refusal, operation);
    }
    assert.deepEqual((await app.invoke('shell:rtc.list', {})).value, [id]);
    assert.equal((await app.invoke('shell:rtc.close', { id })).ok, true);
    assert.deepEqual((await app.invoke('shell:rtc.list', {})).value, []);
  });
});
