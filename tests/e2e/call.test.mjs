// A call between two real apps through the real service: each app uses the shell's WebRTC engine,
// with a private PulseAudio server as sound card (a virtual microphone fed speech, null sinks as
// speakers, no camera). Ann calls Ben from her paired card, Ben's banner rings, he answers, both
// screens reach "connected" with a running duration, Ann's voice plays at Ben's speaker until she
// mutes, she transcribes the call with push-to-prompt aimed at Ben's session, and when Ben hangs up
// Ann's screen shows "Ended" and no microphone stays open. Then the app calls with Debian's Chromium
// running the same interface on the browser's own WebRTC (browser-ui.mjs). Runs inside a network namespace of its
// own (tests/rtc/in-netns.sh): ICE reaches nothing outside this machine. Set KINLET_SCREENSHOTS to a
// directory to save the screens.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startChromium, startPulse, toneFile } from '../rtc/harness.mjs';
import { startBrowserUi } from './browser-ui.mjs';
import { devToken, startApp, startService, startXvfb, tempHome, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const MODEL_TOOL = resolve(process.env.KINLET_WHISPER_BENCH ?? '../../build/release/bench/whisper/bench_whisper');
const ANN = 'call-ann';
const BEN = 'call-ben';
// Nothing answers there: the apps gather their own addresses only, which is all a call on one machine needs.
const QUIET_STUN = `stun:${process.env.KINLET_RTC_ADDRESS ?? '127.0.0.1'}:3479`;

async function startUser(xvfb, bus, service, pulse, handle, sink) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
  // A speech model made for the test (there is no model hub here): transcription starts and listens.
  const model = join(home, '.local/share/com.quarn.kinlet/models/ggml-tiny.en.bin');
  mkdirSync(join(model, '..'), { recursive: true });
  const made = spawnSync(MODEL_TOOL, ['--generate', model, '--miniature'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const app = await startApp({
    display: xvfb.display,
    env: {
      HOME: home,
      QUARN_SERVICE_ORIGIN: service.origin,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      NO_AT_BRIDGE: '1',
      QUARN_RTC_CAMERA: 'none',
      PULSE_SINK: sink,
      QUARN_MODEL_URL: 'http://127.0.0.1:9/none.bin',
      ...pulse.env,
    },
  });
  await app.waitReady();
  return app;
}

const count = (app, css) => app.session.executeScript('return document.querySelectorAll(arguments[0]).length', css);
const text = (app, css) => app.session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
const click = async (app, css) => (await app.session.findElement({ css })).click();
const byTest = (id) => `[data-testid="${id}"]`;
/** "1:05" → 65. */
const seconds = (duration) => (duration ?? '0:00').split(':').reduce((total, part) => total * 60 + Number(part), 0);

async function screenshot(app, name) {
  const dir = process.env.KINLET_SCREENSHOTS;
  if (!dir) return;
  // Banners fade in: the shot waits for every animation that ends (the pulsing dots never do).
  await app.session.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ending = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    Promise.all(ending.map((a) => a.finished)).then(() => done(), () => done());`);
  // A still page draws no frame to take the shot from: a faint animation keeps frames coming.
  await app.session.executeScript("document.body.animate([{ opacity: 1 }, { opacity: 0.99 }, { opacity: 1 }], { duration: 1500 })");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.takeScreenshot(), 'base64'));
}

const rowOf = (handle) => `[data-testid="roster-row"][data-handle="${handle}"]`;

/** Both click Pair on each other's row; `first` asks first. */
async function pair(first, firstHandle, second, secondHandle) {
  await waitFor(async () => (await count(first, `${rowOf(secondHandle)} ${byTest('row-pair')}`)) === 1, `@${secondHandle} on the roster`, 20000);
  await click(first, `${rowOf(secondHandle)} ${byTest('row-pair')}`);
  await waitFor(async () => (await count(second, `${rowOf(firstHandle)} ${byTest('row-pair')}`)) === 1, `@${firstHandle} on the roster`, 20000);
  await click(second, `${rowOf(firstHandle)} ${byTest('row-pair')}`);
  await waitFor(async () => (await count(second, byTest('paired-call'))) === 1, 'the paired card');
}

describe('a call between two apps through the service', () => {
  let xvfb;
  let bus;
  let pulse;
  let service;
  let ann;
  let ben;
  before(async () => {
    [xvfb, bus, pulse] = await Promise.all([startXvfb(), startSessionBus(), startPulse()]);
    service = await startService(['--stun', QUIET_STUN]);
    // Ann's voice plays on app_out, Ben's on app2_out: each sink carries the other side of the call.
    ann = await startUser(xvfb, bus, service, pulse, ANN, 'app_out');
    ben = await startUser(xvfb, bus, service, pulse, BEN, 'app2_out');
  });
  after(async () => {
    await ann?.stop();
    await ben?.stop();
    await service?.stop();
    await pulse?.stop();
    await bus?.stop();
    await xvfb?.stop();
  });

  it('rings, connects, carries the voice until muted, and ends on both sides', async () => {
    await pair(ben, BEN, ann, ANN);

    await click(ann, byTest('paired-call'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `Calling @${BEN}...`, 'Ann’s call screen ringing');
    // Ben's app asks every 10 s who is calling.
    await waitFor(async () => (await text(ben, byTest('incoming-call-text'))) === `@${ANN} is calling`, 'the banner on Ben’s app', 15000);
    await screenshot(ben, 'incoming-call');
    await click(ben, byTest('incoming-answer'));

    await waitFor(async () => (await text(ben, byTest('call-status'))) === `@${ANN}`, 'Ben connected', 20000);
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN}`, 'Ann connected', 20000);
    await waitFor(async () => seconds(await text(ann, byTest('call-duration'))) >= 2, 'the duration running on Ann’s side', 5000);
    assert.equal(await count(ann, byTest('call-camera')), 0, 'no camera, no camera button');
    assert.equal(await text(ben, byTest('call-end')), 'End');

    // Ann's microphone is heard at Ben's speaker; muted, it is not.
    await waitFor(async () => (await pulse.sinkLevel('app2_out', 600)) > 0.01, 'Ann’s voice at Ben’s speaker', 20000);

    // Ann transcribes the call and points her speech at Ben's session.
    await click(ann, byTest('call-transcribe'));
    await waitFor(async () => (await text(ann, byTest('transcript-box'))) === 'Listening...', 'the transcription listening', 30000);
    assert.equal(await text(ann, byTest('call-transcribe')), 'Stop');
    await click(ann, byTest('ptt-partner'));
    assert.equal(await text(ann, byTest('ptt-partner')), `Speaking to @${BEN}...`);
    assert.equal(await text(ann, byTest('transcript-hint')), `Recording → @${BEN}...`);
    await screenshot(ann, 'call');

    await click(ann, byTest('call-mute'));
    assert.equal(await text(ann, byTest('call-mute')), 'Unmute');
    await waitFor(async () => (await pulse.sinkLevel('app2_out', 600)) < 0.002, 'silence at Ben’s speaker after Ann mutes', 10000);

    await click(ben, byTest('call-end'));
    await waitFor(async () => (await count(ben, byTest('roster'))) === 1, 'Ben back on the roster');
    await waitFor(async () => (await text(ann, byTest('call-status'))) === 'Ended', 'Ann’s call to end', 20000);
    assert.equal(await text(ann, byTest('call-end')), 'Cancel');
    // The call's microphones and the transcription's: the end of the call stops the transcription too.
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'every microphone released');
    assert.equal(await text(ann, byTest('call-transcribe')), null);
    await click(ann, byTest('call-end'));
    await waitFor(async () => (await count(ann, byTest('roster'))) === 1, 'Ann back on the roster');
  });
});

describe('a call between the app and a browser running the same interface', () => {
  const CARL = 'call-carl';
  let xvfb;
  let bus;
  let pulse;
  let service;
  let ann;
  let ui;
  let chromium;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'kinlet-call-browser-'));
    [xvfb, bus, pulse] = await Promise.all([startXvfb(), startSessionBus(), startPulse()]);
    service = await startService(['--stun', QUIET_STUN]);
    ann = await startUser(xvfb, bus, service, pulse, ANN, 'app_out');
    ui = await startBrowserUi(service.origin, CARL, await devToken(service.origin, CARL));
    chromium = await startChromium({ env: { ...pulse.env, PULSE_SINK: 'chromium_out' }, audioFile: toneFile(scratch) });
    await chromium.session.get(ui.url);
    await waitFor(async () => (await chromium.session.executeScript('return document.documentElement.dataset.kinletReady')) === '1', 'the interface in the browser');
  });
  after(async () => {
    await chromium?.stop();
    await ui?.stop();
    await ann?.stop();
    await service?.stop();
    await pulse?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('the browser calls, the app answers, both connect, and the browser hanging up ends the call in the app', async () => {
    await pair(ann, ANN, chromium, CARL);
    await click(chromium, byTest('paired-call'));
    await waitFor(async () => (await text(ann, byTest('incoming-call-text'))) === `@${CARL} is calling`, 'the banner in the app', 15000);
    await click(ann, byTest('incoming-answer'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${CARL}`, 'the app connected', 20000);
    await waitFor(async () => (await text(chromium, byTest('call-status'))) === `@${ANN}`, 'the browser connected', 20000);
    await waitFor(async () => seconds(await text(chromium, byTest('call-duration'))) >= 1, 'the duration running in the browser', 5000);
    // The browser's fake camera reaches the app as video; the app, without one, sends voice only.
    await waitFor(async () => (await count(ann, `${byTest('remote-video')}[src]`)) === 1, 'the browser’s camera in the app', 15000);
    assert.equal(await count(chromium, byTest('call-camera')), 1);
    assert.equal(await count(ann, byTest('call-camera')), 0);

    await click(chromium, byTest('call-end'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === 'Ended', 'the app to see the call end', 30000);
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'the app’s microphone released');
  });
});
