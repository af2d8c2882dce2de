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
});
