// Calls as a user places them, in the real app against Debian's Chromium running the same interface
// (tests/e2e/browser-ui.mjs: the same bundle, the browser's own WebRTC), through the real service.
// Three pairs of partners: app ↔ app, app ↔ Chromium, Chromium ↔ Chromium, every call audio-only (no
// camera on any side) with speech at each microphone. Rounds are interleaved (the pairs' order turns
// each round; who calls alternates), and medians are printed with ratios against Chromium ↔ Chromium:
//   Call click → both "connected": the click on the paired card's Call until both screens read
//     "@<partner>". It includes the callee's incoming-call check (every 10 s) before the banner rings,
//     which is the interface's timer, not the engines' work; hence also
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
import { byTest, click, count, pair, QUIET_STUN, startCaller, text } from '../../tests/e2e/call-people.mjs';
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

// Records, in the page, when the call status and the incoming-call banner change text: the page's own
// clock at the change, so the WebDriver round trips do not add to the figures. Off while CPU is measured.
const ARM = `
  window.__callMarks = [];
  const last = {};
  const look = () => {
    for (const id of ['call-status', 'incoming-call-text']) {
      const element = document.querySelector('[data-testid="' + id + '"]');
      const value = element ? element.textContent : null;
      if (value !== last[id]) {
        last[id] = value;
        window.__callMarks.push({ id, value, at: Date.now() });
      }
    }
  };
  if (window.__callObserver) window.__callObserver.disconnect();
  window.__callObserver = new MutationObserver(look);
  window.__callObserver.observe(document.documentElement, { subtree: true, childList: true, characterData: true });`;
const DISARM = 'if (window.__callObserver) window.__callObserver.disconnect(); window.__callObserver = null;';

async function markOf(person, id, value) {
  const marks = await person.session.executeScript('return window.__callMarks || []');
  return marks.find((mark) => mark.id === id && mark.value === value)?.at;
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
  const chromium = await startChromium({ env: { ...pulse.env, PULSE_SINK: 'chromium_out' }, audioFile: speech });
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
  const clickedAt = Date.now();
  await click(caller, byTest('paired-call'));
  const ringing = `@${caller.handle} is calling`;
  await waitFor(async () => (await text(callee, byTest('incoming-call-text'))) === ringing, `the banner on ${callee.handle}'s screen`, 20000);
  const answeredAt = Date.now();
  await click(callee, byTest('incoming-answer'));
  await waitFor(
    async () => (await text(caller, byTest('call-status'))) === `@${callee.handle}` && (await text(callee, byTest('call-status'))) === `@${caller.handle}`,
    `${caller.handle} and ${callee.handle} connected`,
    30000,
  );
  const connectedAt = Math.max(await markOf(caller, 'call-status', `@${callee.handle}`), await markOf(callee, 'call-status', `@${caller.handle}`));
  const result = {
    clickToConnected: connectedAt - clickedAt,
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
  await Promise.all(names.map((name) => pair(...pairs[name].flatMap((p) => [p, p.handle]))));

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
