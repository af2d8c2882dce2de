// Calls as a user places them, in the real app against Debian's Chromium running the same interface
// (tests/e2e/browser-ui.mjs: the same bundle, the browser's own WebRTC), through the real service.
// Three pairs of partners: app ↔ app, app ↔ Chromium, Chromium ↔ Chromium, every call audio-only (no
// camera on any side) with speech at each microphone. Rounds are interleaved (the pairs' order turns
// each round; who calls alternates), and medians are printed with ratios against Chromium ↔ Chromium:
//   Pair click → the other side's request card painted, and Accept click → both paired cards painted
//     (once per pair of partners, as they pair before their calls);
//   Call click → the callee's banner painted: the stream's `call` event at work (p50 and p95);
//   Call click → both "connected": the click on the paired card's Call until both screens read
//     "@<partner>"; hence also
//   Answer click → both "connected": the engines' set-up (media, peer connection, answer, ICE, DTLS),
//     and the caller's next signaling poll (every 1.5 s) that brings it the answer;
//   CPU of a connected call: process CPU time (user + system) of both sides' process trees over a
//     measured interval of a connected call, per side, in CPU seconds per minute of call; beside it
//     the same two trees on the roster with no call.
// Run inside tests/rtc/in-netns.sh (scripts/test.d/67-bench-calls.sh does): --short (2 rounds, 10 s
// CPU windows) in the test stage, --full (one unmeasured warm-up round, then 10 rounds, 30 s CPU
// windows) for a person:
//   tests/rtc/in-netns.sh bench/calls/run.sh --full    (KINLET_BUILD_DIR picks another build)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { cpuSeconds, processTree, startChromium, startPulse } from '../../tests/rtc/harness.mjs';
import { startBrowserUi } from '../../tests/e2e/browser-ui.mjs';
import { byTest, click, count, QUIET_STUN, startCaller, text } from '../../tests/e2e/call-people.mjs';
import { APP_BINARY, devToken, startService, startXvfb, waitFor } from '../../tests/e2e/harness.mjs';
import { startSessionBus } from '../../tests/e2e/session-bus.mjs';

const full = process.argv.includes('--full');
const WARMUP_ROUNDS = full ? 1 : 0;
const ROUNDS = full ? 10 : 2;
const CPU_WINDOW_MS = full ? 30_000 : 10_000;
// After "connected" the engines still settle (jitter buffers, first key exchanges): measured after it.
const SETTLE_MS = 2_000;

const median = (values) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** The app's process tree: the app started for `home` (its own HOME), with its web processes. */
function appTree(home) {
  const binary = realpathSync(APP_BINARY);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      return processTree(Number(entry));
    } catch {
      // Not ours to read, or gone.
    }
  }
  throw new Error(`the app of ${home} was not found`);
}

// Records, in the page, when the call status, the incoming-call banner, the pair request card and the
// paired card change text, and when the frame after the change was painted: the page's own clock, so
// the WebDriver round trips do not add to the figures. Off while CPU is measured.
const ARM = `
  window.__callMarks = [];
  const last = {};
  const look = () => {
    for (const id of ['call-status', 'incoming-call-text', 'pair-request-text', 'paired-card']) {
      const element = document.querySelector('[data-testid="' + id + '"]');
      const value = element ? (id === 'paired-card' ? 'shown' : element.textContent) : null;
      if (value !== last[id]) {
        last[id] = value;
        const mark = { id, value, at: Date.now(), painted: null };
        window.__callMarks.push(mark);
        requestAnimationFrame(() => setTimeout(() => { mark.painted = Date.now(); }, 0));
      }
    }
  };
  // The page's own time of each click, taken as the click reaches it: the driver's round trip that
  // delivers the click is not the app's.
  window.__clicks = {};
  if (!window.__clickListener) {
    window.__clickListener = (event) => {
      const target = event.target instanceof Element ? event.target.closest('[data-testid]') : null;
      if (target) window.__clicks[target.dataset.testid] = Date.now();
    };
    document.addEventListener('click', window.__clickListener, true);
  }
  if (window.__callObserver) window.__callObserver.disconnect();
  window.__callObserver = new MutationObserver(look);
  window.__callObserver.observe(document.documentElement, { subtree: true, childList: true, characterData: true });`;
const DISARM = 'if (window.__callObserver) window.__callObserver.disconnect(); window.__callObserver = null;';

async function markOf(person, id, value, when = 'at') {
  const marks = await person.session.executeScript('return window.__callMarks || []');
  return marks.find((mark) => mark.id === id && mark.value === value)?.[when] ?? undefined;
}

/** When the click on the element `testId` reached `person`'s page, by the page's clock. */
async function clickedAt(person, testId) {
  let at;
  await waitFor(async () => (at = await person.session.executeScript('return (window.__clicks || {})[arguments[0]] ?? null', testId)) != null, `${person.handle}'s click on ${testId}`, 10000);
  return at;
}

/** When `person`'s `id` read `value` and the frame after it was painted (waits for the paint). */
async function paintedMark(person, id, value) {
  let at;
  await waitFor(async () => (at = await markOf(person, id, value, 'painted')) != null, `${person.handle}'s ${id} painted`, 10000);
  return at;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

/**
 * Pairs two people as a user does: the first clicks Pair on the second's row, the second accepts on
 * the request card. Answers the pair click → request card painted, Accept → both paired cards painted.
 */
async function pairTimed(first, second) {
  await Promise.all([first.session.executeScript(ARM), second.session.executeScript(ARM)]);
  const row = `[data-testid="roster-row"][data-handle="${second.handle}"] ${byTest('row-pair')}`;
  await waitFor(async () => (await count(first, row)) === 1, `@${second.handle} on ${first.handle}'s roster`, 20000);
  await click(first, row);
  const pairClickedAt = await clickedAt(first, 'row-pair');
  await waitFor(async () => (await count(second, byTest('pair-accept'))) === 1, `the request card on ${second.handle}'s screen`, 20000);
  const cardAt = await paintedMark(second, 'pair-request-text', `@${first.handle} wants to pair`);
  await click(second, byTest('pair-accept'));
  const acceptedAt = await clickedAt(second, 'pair-accept');
  await waitFor(async () => (await count(first, byTest('paired-call'))) === 1 && (await count(second, byTest('paired-call'))) === 1, 'both paired cards');
  const pairedAt = Math.max(await paintedMark(first, 'paired-card', 'shown'), await paintedMark(second, 'paired-card', 'shown'));
  await Promise.all([first.session.executeScript(DISARM), second.session.executeScript(DISARM)]);
  return { toCard: cardAt - pairClickedAt, acceptToPaired: pairedAt - acceptedAt };
}

const scratch = mkdtempSync(join(tmpdir(), 'kinlet-bench-calls-'));
// Chromium's fake microphone plays the same speech the apps' virtual microphone does.
const speech = join(scratch, 'speech.wav');
spawnSync('espeak-ng', ['-w', join(scratch, 'said.wav'), 'Hello from the test microphone. One two three four five six seven.']);
spawnSync('sox', [join(scratch, 'said.wav'), '-r', '48000', '-c', '1', '-b', '16', speech, 'repeat', '40']);

const [xvfb, bus, pulse] = await Promise.all([startXvfb(), startSessionBus(), startPulse()]);
const service = await startService(['--stun', QUIET_STUN]);
const stops = [];

async function appPerson(handle, sink) {
  const app = await startCaller(xvfb, bus, service, pulse, handle, sink, { speechModel: false });
  stops.push(() => app.stop());
  return { handle, engine: 'app', session: app.session, processes: () => appTree(app.home) };
}

async function chromiumPerson(handle) {
  const ui = await startBrowserUi(service.origin, handle, await devToken(service.origin, handle), { camera: false });
  stops.push(() => ui.stop());
  // Windowed on the same X server as the apps, so both sides paint what they show.
  const chromium = await startChromium({ env: { ...pulse.env, PULSE_SINK: 'chromium_out' }, audioFile: speech, display: xvfb.display });
  stops.push(() => chromium.stop());
  await chromium.session.get(ui.url);
  await waitFor(async () => (await chromium.session.executeScript('return document.documentElement.dataset.kinletReady')) === '1', `the interface in ${handle}'s browser`);
  return { handle, engine: 'chromium', session: chromium.session, processes: chromium.processes };
}

/** One call from `caller` to `callee`, hung up by both; answers its times, and CPU when `cpu`. */
async function oneCall(caller, callee, { cpu }) {
  await Promise.all([caller.session.executeScript(ARM), callee.session.executeScript(ARM)]);
  // The partner's card shows once the pair-status check has seen the pair (every 30 s).
  await waitFor(async () => (await count(caller, byTest('paired-call'))) === 1, `${caller.handle}'s paired card`, 40000);
  await click(caller, byTest('paired-call'));
  const callClickedAt = await clickedAt(caller, 'paired-call');
  const ringing = `@${caller.handle} is calling`;
  await waitFor(async () => (await text(callee, byTest('incoming-call-text'))) === ringing, `the banner on ${callee.handle}'s screen`, 20000);
  await click(callee, byTest('incoming-answer'));
  const answeredAt = await clickedAt(callee, 'incoming-answer');
  await waitFor(
    async () => (await text(caller, byTest('call-status'))) === `@${callee.handle}` && (await text(callee, byTest('call-status'))) === `@${caller.handle}`,
    `${caller.handle} and ${callee.handle} connected`,
    30000,
  );
  const connectedAt = Math.max(await markOf(caller, 'call-status', `@${callee.handle}`), await markOf(callee, 'call-status', `@${caller.handle}`));
  const result = {
    clickToBanner: (await paintedMark(callee, 'incoming-call-text', ringing)) - callClickedAt,
    clickToConnected: connectedAt - callClickedAt,
    answerToConnected: connectedAt - answeredAt,
    cpuPerMinute: NaN,
  };
  await Promise.all([caller.session.executeScript(DISARM), callee.session.executeScript(DISARM)]);
  if (cpu) result.cpuPerMinute = await cpuPerSideMinute([caller, callee], SETTLE_MS);
  const stillConnected = (await text(caller, byTest('call-status'))) === `@${callee.handle}`;
  await click(caller, byTest('call-end'));
  await click(callee, byTest('call-end'));
  await waitFor(async () => (await count(caller, byTest('roster'))) === 1 && (await count(callee, byTest('roster'))) === 1, 'both back on the roster');
  if (!stillConnected) throw new Error(`the call ${caller.handle} → ${callee.handle} dropped while its CPU was measured`);
  return result;
}

/** CPU seconds per minute of each of `people`'s process trees, averaged, over one window. */
async function cpuPerSideMinute(people, settleMs = 0) {
  await sleep(settleMs);
  const trees = people.flatMap((person) => person.processes());
  const cpu0 = cpuSeconds(trees);
  const t0 = Date.now();
  await sleep(CPU_WINDOW_MS);
  return (cpuSeconds(trees) - cpu0) / people.length / ((Date.now() - t0) / 60_000);
}

try {
  const [ann, ben, cid] = await Promise.all([appPerson('bench-ann', 'app_out'), appPerson('bench-ben', 'app2_out'), appPerson('bench-cid', 'app_out')]);
  const [dee, eve, fay] = await Promise.all([chromiumPerson('bench-dee'), chromiumPerson('bench-eve'), chromiumPerson('bench-fay')]);
  const pairs = {
    'app ↔ app': [ann, ben],
    'app ↔ Chromium': [cid, dee],
    'Chromium ↔ Chromium': [eve, fay],
  };
  const names = Object.keys(pairs);
  const pairing = {};
  for (const name of names) pairing[name] = await pairTimed(...pairs[name]);

  // The same trees with the roster open and no call: what the interface costs without one.
  const idle = {
    'app ↔ app': await cpuPerSideMinute(pairs['app ↔ app']),
    'Chromium ↔ Chromium': await cpuPerSideMinute(pairs['Chromium ↔ Chromium']),
  };

  const results = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < WARMUP_ROUNDS + ROUNDS; round += 1) {
    const measured = round >= WARMUP_ROUNDS;
    for (let i = 0; i < names.length; i += 1) {
      const name = names[(round + i) % names.length];
      const [first, second] = pairs[name];
      const [caller, callee] = round % 2 ? [first, second] : [second, first];
      const call = await oneCall(caller, callee, { cpu: measured && name !== 'app ↔ Chromium' });
      if (measured) results[name].push({ ...call, caller: caller.engine });
    }
  }

  const summary = Object.fromEntries(
    names.map((name) => [
      name,
      {
        click: median(results[name].map((r) => r.clickToConnected)),
        banner: median(results[name].map((r) => r.clickToBanner)),
        bannerP95: percentile(results[name].map((r) => r.clickToBanner), 95),
        answer: median(results[name].map((r) => r.answerToConnected)),
        cpu: median(results[name].map((r) => r.cpuPerMinute).filter(Number.isFinite)),
      },
    ]),
  );
  const reference = summary['Chromium ↔ Chromium'];
  const ratio = (n, of) => (Number.isFinite(of) && of > 0 ? `${(n / of).toFixed(2)}×` : '');
  /** A figure with its unit and its ratio to the reference's; "—" where nothing was measured. */
  const cell = (n, of, unit, digits = 0) => (Number.isFinite(n) ? `${n.toFixed(digits)} ${unit} ${ratio(n, of)}` : '—');
  const row = (label, cells) => console.log(label.padEnd(34) + cells.map((cell) => String(cell).padStart(22)).join(''));
  console.log(
    `call benchmark (${full ? 'full' : 'short'}: ${ROUNDS} rounds${WARMUP_ROUNDS ? ` after ${WARMUP_ROUNDS} warm-up` : ''}, ` +
      `${CPU_WINDOW_MS / 1000} s CPU windows, audio-only calls, medians; ratios against Chromium ↔ Chromium)`,
  );
  row('', names);
  row('Pair click → request card painted', names.map((n) => cell(pairing[n].toCard, pairing['Chromium ↔ Chromium'].toCard, 'ms')));
  row('Accept → both paired cards painted', names.map((n) => cell(pairing[n].acceptToPaired, pairing['Chromium ↔ Chromium'].acceptToPaired, 'ms')));
  row('Call click → banner painted, p50', names.map((n) => cell(summary[n].banner, reference.banner, 'ms')));
  row('Call click → banner painted, p95', names.map((n) => cell(summary[n].bannerP95, reference.bannerP95, 'ms')));
  row('Call click → both connected', names.map((n) => cell(summary[n].click, reference.click, 'ms')));
  row('Answer click → both connected', names.map((n) => cell(summary[n].answer, reference.answer, 'ms')));
  row('CPU of a connected call, per side', names.map((n) => cell(summary[n].cpu, reference.cpu, 's/min', 2)));
  row('CPU on the roster, no call', names.map((n) => cell(idle[n], idle['Chromium ↔ Chromium'], 's/min', 2)));
  for (const name of names) {
    const calls = results[name].map((r) => `${r.answerToConnected.toFixed(0)} ms (${r.caller} called)`);
    console.log(`  ${name}, Answer click → both connected, each call: ${calls.join(', ')}`);
  }
} finally {
  for (const stop of stops.reverse()) await stop();
  await service.stop();
  await Promise.all([pulse.stop(), bus.stop(), xvfb.stop()]);
  rmSync(scratch, { recursive: true, force: true });
}
