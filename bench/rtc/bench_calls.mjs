// Call benchmark: the app's WebRTC engine (the shell's) against Chromium's own doing the same work
// in the same run, in interleaved rounds. Each round holds one call app ↔ Chromium and one call
// Chromium ↔ Chromium; the measured side (the app, or the first Chromium) sends its camera and
// microphone and receives the other Chromium's, whose video carries the wall clock in its pixels.
//   set-up: offer created → both sides "connected"
//   CPU: the measured side's process tree during the call window, in CPU seconds per second
//   memory: the measured side's process tree PSS during the call minus before it
//   frame delay: the far side's capture clock → the frame shown in the measured side's page
// Run inside tests/rtc/in-netns.sh (scripts/test.d/65-rtc.sh does): --short (1 round, 4 s
// windows) in the test stage, --full (5 rounds, 30 s windows) for a person:
//   KINLET_BIN=build/release/bin/quarn-kinlet tests/rtc/in-netns.sh node bench/rtc/bench_calls.mjs --full
import { realpathSync } from 'node:fs';
import { readdirSync, readlinkSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  bundleClient,
  CallSide,
  connect,
  cpuSeconds,
  processTree,
  pssMb,
  startCallApp,
  startChromium,
  startPageServer,
  startPulse,
  startXvfb,
  toneFile,
  waitConnected,
  waitFor,
} from '../../tests/rtc/harness.mjs';
import { APP_BINARY } from '../../tests/e2e/harness.mjs';

const full = process.argv.includes('--full');
const ROUNDS = full ? 5 : 1;
const WINDOW_MS = full ? 30000 : 4000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function appProcesses() {
  const binary = realpathSync(APP_BINARY);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) return processTree(Number(entry));
    } catch {
      // Not ours to read, or gone.
    }
  }
  throw new Error('the app process was not found');
}

const scratch = mkdtempSync(join(tmpdir(), 'kinlet-rtc-bench-'));
const client = bundleClient();
const [xvfb, pulse, pages] = await Promise.all([startXvfb(), startPulse(), startPageServer()]);
const chromiumEnv = { ...pulse.env, PULSE_SINK: 'chromium_out' };
const tone = toneFile(scratch);
const [app, measuredChromium, farChromium] = await Promise.all([
  startCallApp({ display: xvfb.display, env: { ...pulse.env, QUARN_RTC_CAMERA: 'test' } }),
  startChromium({ env: chromiumEnv, audioFile: tone }),
  startChromium({ env: chromiumEnv, audioFile: tone }),
]);
const far = new CallSide('far chromium', farChromium.session, client);
const engines = {
  app: { side: new CallSide('app', app.session, client), processes: appProcesses },
  chromium: { side: new CallSide('chromium', measuredChromium.session, client), processes: measuredChromium.processes },
};
const results = { app: [], chromium: [] };

async function freshPage(name) {
  if (name === 'app') {
    await app.session.navigate().refresh();
    await app.waitReady();
  } else {
    await measuredChromium.session.get(pages.url);
  }
  await engines[name].side.load();
  await farChromium.session.get(pages.url);
  await far.load();
}

async function measure(name, into = results[name]) {
  const { side, processes } = engines[name];
  await freshPage(name);
  await sleep(300);
  const pssBefore = pssMb(processes());
  const call = await connect(side, far, { calleeAcquire: { stampedVideo: true } });
  try {
    await Promise.all([waitConnected(side), waitConnected(far)]);
    const [a, b] = await Promise.all([side.status(), far.status()]);
    const setupMs = Math.max(a.connectedEpoch, b.connectedEpoch) - call.offerAt;
    await waitFor(async () => (await side.status()).framesLastSecond >= 10, `${name} to show the far video`);
    await sleep(1000);
    const tree = processes();
    const delaysBefore = (await side.status()).stampDelays.length;
    const cpu0 = cpuSeconds(tree);
    const t0 = Date.now();
    await sleep(WINDOW_MS);
    const cpuPerSecond = (cpuSeconds(tree) - cpu0) / ((Date.now() - t0) / 1000);
    const pssDuring = pssMb(processes());
    const delays = (await side.status()).stampDelays.slice(delaysBefore);
    into.push({ setupMs, cpuPerSecond, addedMb: pssDuring - pssBefore, delays });
  } finally {
    await call.stopRelay();
    await Promise.all([side.call('close'), far.call('close')]);
  }
}

try {
  // Each engine's first call in its process also loads codecs and makes certificates: measured
  // apart, as "first call", and left out of the medians.
  const cold = { app: [], chromium: [] };
  for (const name of ['app', 'chromium']) await measure(name, cold[name]);
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? ['chromium', 'app'] : ['app', 'chromium'];
    for (const name of order) await measure(name);
  }
  const summary = {};
  for (const name of ['app', 'chromium']) {
    const rows = results[name];
    const delays = rows.flatMap((r) => r.delays);
    summary[name] = {
      setupMs: median(rows.map((r) => r.setupMs)),
      cpu: median(rows.map((r) => r.cpuPerSecond)),
      addedMb: median(rows.map((r) => r.addedMb)),
      p50: delays.length ? percentile(delays, 50) : NaN,
      p95: delays.length ? percentile(delays, 95) : NaN,
      frames: delays.length,
    };
  }
  const { app: a, chromium: c } = summary;
  const f = (n, d = 0) => (Number.isFinite(n) ? n.toFixed(d) : 'n/a');
  console.log(`call benchmark (${full ? 'full' : 'short'}: ${ROUNDS} round(s), ${WINDOW_MS / 1000} s windows, medians)`);
  console.log('                         app (shell engine)   Chromium (reference)   ratio');
  console.log(`set-up, offer→connected  ${f(a.setupMs).padStart(10)} ms  ${f(c.setupMs).padStart(15)} ms     ${f(a.setupMs / c.setupMs, 2)}× (target ≤ 1.2×)`);
  console.log(`set-up of the first call ${f(cold.app[0].setupMs).padStart(10)} ms  ${f(cold.chromium[0].setupMs).padStart(15)} ms     ${f(cold.app[0].setupMs / cold.chromium[0].setupMs, 2)}×`);
  console.log(`CPU of the call          ${f(a.cpu, 2).padStart(10)} s/s ${f(c.cpu, 2).padStart(14)} s/s    ${f(a.cpu / c.cpu, 2)}× (target ≤ 1.0×)`);
  console.log(`memory the call adds     ${f(a.addedMb, 1).padStart(10)} MB  ${f(c.addedMb, 1).padStart(15)} MB`);
  console.log(`frame delay p50          ${f(a.p50).padStart(10)} ms  ${f(c.p50).padStart(15)} ms     (${a.frames} / ${c.frames} frames)`);
  console.log(`frame delay p95          ${f(a.p95).padStart(10)} ms  ${f(c.p95).padStart(15)} ms`);
} finally {
  await Promise.all([app.stop(), measuredChromium.stop(), farChromium.stop()]);
  await Promise.all([pulse.stop(), pages.stop(), xvfb.stop()]);
  rmSync(scratch, { recursive: true, force: true });
}
