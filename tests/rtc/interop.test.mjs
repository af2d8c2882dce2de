// Calls between the app's WebRTC engine (the shell's, under WebKitWebDriver) and Chromium's own,
// and between two app instances: real engines, real media through a private PulseAudio server,
// loopback only (the stage runs in a network namespace of its own).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  bundleClient,
  CallSide,
  connect,
  startCallApp,
  startChromium,
  startPageServer,
  startPulse,
  startTurn,
  startXvfb,
  toneFile,
  waitConnected,
  waitFor,
} from './harness.mjs';

const SILENCE = 0.002;

describe('calls between the app and a browser', () => {
  let xvfb;
  let pulse;
  let pages;
  let chromium;
  let app;
  let client;
  let scratch;
  let browser;
  let shell;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'kinlet-rtc-'));
    client = bundleClient();
    [xvfb, pulse, pages] = await Promise.all([startXvfb(), startPulse(), startPageServer()]);
    // Chromium plays into its own sink, so the app's sink carries only what the app plays.
    [chromium, app] = await Promise.all([
      startChromium({ env: { ...pulse.env, PULSE_SINK: 'chromium_out' }, audioFile: toneFile(scratch) }),
      startCallApp({ display: xvfb.display, env: { ...pulse.env, QUARN_RTC_CAMERA: 'test' } }),
    ]);
    browser = new CallSide('chromium', chromium.session, client);
    shell = new CallSide('app', app.session, client);
  });

  after(async () => {
    await Promise.all([chromium?.stop(), app?.stop()]);
    await Promise.all([pulse?.stop(), pages?.stop(), xvfb?.stop()]);
    rmSync(scratch, { recursive: true, force: true });
  });

  /** Fresh pages on both sides: a reload also ends whatever the app's previous page left running. */
  async function freshPages() {
    await chromium.session.get(pages.url);
    await app.session.navigate().refresh();
    await app.waitReady();
    await Promise.all([browser.load(), shell.load()]);
  }

  const openConnections = () => app.invoke('shell:rtc.list', {}).then((answer) => answer.value);

  it('app calls the browser: both connect, audio and video flow both ways, muting silences, close releases', async () => {
    await freshPages();
    const call = await connect(shell, browser, { candidatesFirst: true });
    try {
      assert.deepEqual(call.callerMedia, { audio: true, video: true });
      assert.match(call.offer.sdp, /a=group:BUNDLE/);
      assert.match(call.offer.sdp, /a=rtcp-mux/);
      await Promise.all([waitConnected(shell), waitConnected(browser)]);

      // The browser's video reaches the app's page as frames, at least 10 a second, at 320 × 240.
      const frames = await waitFor(async () => {
        const s = await shell.status();
        return s.framesLastSecond >= 10 && s.frameSize && s;
      }, 'remote frames at 10 per second in the app');
      assert.deepEqual(frames.frameSize, { width: 320, height: 240 });
      assert.deepEqual([...frames.tracks].sort(), ['audio', 'video']);
      // The app's test camera reaches the browser.
      await waitFor(async () => (await browser.status()).frames > 10, 'video frames in the browser');

      // The browser's tone plays through the app's sound output.
      assert.ok((await pulse.sinkLevel('app_out')) > 0.01, 'the browser is heard on the app_out sink');
      // The app's microphone (speech) is heard in the browser.
      await waitFor(async () => (await browser.call('audioLevel')) > 0.01, 'the app microphone heard in the browser');

      // Muted: the browser still receives audio packets, but silence.
      await shell.call('setAudio', false);
      const bytesBefore = await browser.call('inboundAudioBytes');
      await waitFor(async () => {
        let loudest = 0;
        for (let i = 0; i < 5; i++) loudest = Math.max(loudest, await browser.call('audioLevel'));
        return loudest < SILENCE;
      }, 'silence in the browser after muting');
      await waitFor(async () => (await browser.call('inboundAudioBytes')) > bytesBefore + 1000, 'packets after muting');
      await shell.call('setAudio', true);
      await waitFor(async () => (await browser.call('audioLevel')) > 0.01, 'the microphone back after unmuting');
    } finally {
      await call.stopRelay();
    }
    assert.ok(pulse.sourceOutputs().length > 0, 'the app holds the microphone during the call');
    await shell.call('close');
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'the microphone released after close');
    assert.deepEqual(await openConnections(), []);
  });

  it('browser calls the app: the app answers; the browser hanging up ends the call on the app within seconds', async () => {
    await freshPages();
    // The browser's first candidates reach the app before its offer does: they wait in the engine.
    // None of the app's go back, so a lost one fails the call. (The other way round, libnice would
    // be the controlling agent with no remote candidate but the browser's checks: it does not
    // always nominate a pair then.)
    const call = await connect(browser, shell, { candidatesFirst: true, oneWay: true });
    try {
      assert.deepEqual(call.calleeMedia, { audio: true, video: true });
      await Promise.all([waitConnected(shell), waitConnected(browser)]);
      await waitFor(async () => (await shell.status()).framesLastSecond >= 10, 'remote frames in the app');
      await waitFor(async () => (await browser.status()).frames > 10, 'video frames in the browser');
      await waitFor(async () => (await browser.call('audioLevel')) > 0.01, 'the app microphone heard in the browser');
    } finally {
      await call.stopRelay();
    }
    // Chromium sends no RTCP BYE when it closes: the app notices its media stopping.
    await browser.call('close');
    await waitFor(async () => {
      const states = (await shell.status()).states;
      return states.includes('failed') || states.includes('closed');
    }, 'the app to see the call end');
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'the microphone released');
    assert.deepEqual(await openConnections(), []);
  });

  it('a page reload in the middle of a call leaves no pipeline and no open microphone', async () => {
    await freshPages();
    const call = await connect(shell, browser);
    await waitConnected(shell);
    await call.stopRelay();
    assert.deepEqual((await openConnections()).length, 1);
    await freshPages();
    assert.deepEqual(await openConnections(), []);
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'the microphone released after the reload');
  });

  it('a relay-only call through a TURN server with shared-secret credentials connects past unusable entries', async () => {
    const turn = await startTurn();
    try {
      await freshPages();
      const relay = { urls: turn.url, ...turn.credentials('app-user') };
      // A service's list may hold entries this engine cannot use; they are left out, not fatal.
      const unusable = [{ urls: 'turn:127.0.0.1:9' }, { urls: 'ftp:relay.invalid' }, { nourls: true }];
      const iceServers = [...unusable, relay];
      const call = await connect(shell, browser, { callerOptions: { iceServers, iceTransportPolicy: 'relay' } });
      try {
        await Promise.all([waitConnected(shell), waitConnected(browser)]);
        const types = new Set((await shell.status()).candidateTypes);
        assert.deepEqual([...types], ['relay'], 'the app offers relayed candidates only');
        await waitFor(async () => (await shell.status()).frames > 5, 'frames over the relay');
      } finally {
        await call.stopRelay();
      }
      await shell.call('close');
    } finally {
      await turn.stop();
    }
  });
});
