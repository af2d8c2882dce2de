// A call between two real apps through the real service: each app uses the shell's WebRTC engine,
// with a private PulseAudio server as sound card (a virtual microphone fed speech, null sinks as
// speakers, no camera). Ann calls Ben from her paired card, Ben's banner rings, he answers, both
// screens reach "connected" with a running duration, each one's voice plays at the other's speaker
// until that one mutes, Ann transcribes the call with a speech model made for the test and sends what
// she said with push-to-prompt into Ben's session, where his call screen lists it, and when Ben hangs
// up Ann's screen says he hung up and no microphone stays open. Then the app calls with Debian's Chromium
// running the same interface on the browser's own WebRTC (browser-ui.mjs). Runs inside a network
// namespace of its own (tests/rtc/in-netns.sh): ICE reaches nothing outside this machine. Set
// KINLET_SCREENSHOTS to a directory to save the screens.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startPulse } from '../rtc/harness.mjs';
import { byTest, click, count, pair, QUIET_STUN, seconds, startBrowserCaller, startCaller, text } from './call-people.mjs';
import { startService, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANN = 'call-ann';
const BEN = 'call-ben';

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

/** The words of each transcript line (the line's time stamp left out). */
const segmentTexts = (app) =>
  app.session.executeScript(
    `return [...document.querySelectorAll('[data-testid="transcript-segment"]')].map((line) => line.lastChild.textContent)`,
  );

/** The entries of the call screen's session area: label and text. */
const sessionEntries = (app) =>
  app.session.executeScript(
    `return [...document.querySelectorAll('[data-testid="call-session-entry"]')]
       .map((entry) => ({ label: entry.children[0].textContent, text: entry.children[1].textContent }))`,
  );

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
    ann = await startCaller(xvfb, bus, service, pulse, ANN, 'app_out');
    ben = await startCaller(xvfb, bus, service, pulse, BEN, 'app2_out');
  });
  after(() => stopAll(ann, ben, service, pulse, bus, xvfb));

  it('rings, connects, carries the voice both ways until muted, sends a spoken prompt, and ends on both sides', async () => {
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
    assert.equal(await text(ben, byTest('call-end')), 'Hang up');

    // Each microphone is heard at the other side's speaker.
    await waitFor(async () => (await pulse.sinkLevel('app2_out', 600)) > 0.01, 'Ann’s voice at Ben’s speaker', 20000);
    await waitFor(async () => (await pulse.sinkLevel('app_out', 600)) > 0.01, 'Ben’s voice at Ann’s speaker', 20000);

    // A prompt goes into the partner's session only while he shares it: Ben's app learns of the pair
    // at its next pair-status check (every 30 s) and shares from then on.
    await waitFor(async () => (await text(ann, byTest('call-session'))).startsWith('Session active'), 'Ben’s shared session on Ann’s call screen', 40000);

    // Ann transcribes the call and points her speech at Ben's session.
    await click(ann, byTest('call-transcribe'));
    await waitFor(async () => (await text(ann, byTest('transcript-box'))) === 'Listening...', 'the transcription listening', 30000);
    assert.equal(await text(ann, byTest('call-transcribe')), 'Stop');
    await click(ann, byTest('ptt-partner'));
    assert.equal(await text(ann, byTest('ptt-partner')), `Speaking to @${BEN}...`);
    assert.equal(await text(ann, byTest('transcript-hint')), `Recording → @${BEN}...`);
    // The model's weights are random: what it makes of the speech is made-up words, but words it makes.
    await waitFor(async () => (await segmentTexts(ann)).some((words) => words.trim() !== ''), 'a recognised segment', 30000);
    await screenshot(ann, 'call');
    await click(ann, byTest('ptt-partner'));
    assert.equal(await text(ann, byTest('ptt-partner')), `→ @${BEN}'s session`);
    assert.match(await text(ann, byTest('sent-flash')), new RegExp(`^Sent to @${BEN}:`));

    // Ben's call screen lists the prompt under Ann's shared session: the header, an empty line, and
    // what was recognised while her button was on.
    const received = await waitFor(async () => {
      const entries = await sessionEntries(ben);
      return entries.find((entry) => entry.label === `@${ANN}`);
    }, 'the voice prompt on Ben’s call screen', 20000);
    const header = `[Voice prompt from @${ANN}]\n\n`;
    assert.ok(received.text.startsWith(header), received.text);
    const spoken = received.text.slice(header.length);
    assert.notEqual(spoken.trim(), '');
    assert.ok((await segmentTexts(ann)).join(' ').includes(spoken), `"${spoken}" is what Ann's transcript shows`);
    await screenshot(ben, 'call-voice-prompt');

    // Muting is one side's: Ann's mute silences her voice at Ben's while his still plays at hers.
    await click(ann, byTest('call-mute'));
    assert.equal(await text(ann, byTest('call-mute')), 'Unmute');
    await waitFor(async () => (await pulse.sinkLevel('app2_out', 600)) < 0.002, 'silence at Ben’s speaker after Ann mutes', 10000);
    assert.ok((await pulse.sinkLevel('app_out', 600)) > 0.01, 'Ben’s voice still at Ann’s speaker');
    await click(ben, byTest('call-mute'));
    assert.equal(await text(ben, byTest('call-mute')), 'Unmute');
    await waitFor(async () => (await pulse.sinkLevel('app_out', 600)) < 0.002, 'silence at Ann’s speaker after Ben mutes', 10000);

    await click(ben, byTest('call-end'));
    await waitFor(async () => (await count(ben, byTest('roster'))) === 1, 'Ben back on the roster');
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN} hung up`, 'Ann’s call to end', 20000);
    assert.equal(await text(ann, byTest('call-end')), 'Close');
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
    ann = await startCaller(xvfb, bus, service, pulse, ANN, 'app_out');
    ({ ui, chromium } = await startBrowserCaller(service, pulse, CARL, scratch));
  });
  after(async () => {
    try {
      await stopAll(chromium, ui, ann, service, pulse, bus, xvfb);
    } finally {
      if (scratch) rmSync(scratch, { recursive: true, force: true });
    }
  });

  it('the browser calls, the app answers, both connect, and the browser hanging up ends the call in the app', async () => {
    try {
      await browserCallsApp();
    } catch (error) {
      // When the app goes away mid-call, what it said last is the only trace of why.
      console.error(`the app's log:\n${ann.driverLog().slice(-8000)}`);
      throw error;
    }
  });

  async function browserCallsApp() {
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
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${CARL} hung up`, 'the app to see the call end', 30000);
    await waitFor(async () => pulse.sourceOutputs().length === 0, 'the app’s microphone released');
  }
});
