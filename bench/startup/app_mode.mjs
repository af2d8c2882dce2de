// Start-up of the app against Chromium in app mode showing the same interface on the same roster.
// Both sign in as the same person against the same real service (12 demo builders online): the app
// with its saved sign-in, Chromium with the stand-in bridge of tests/e2e/browser-ui.mjs (the same
// bundle; the service's routes relayed under the page's origin). Each round starts both from a fresh
// HOME and profile, in turn (the order alternates), under Xvfb on a session bus of this run.
//   First paint: from the spawn until the page is marked ready and shows a roster row, two frames
//     later — the app's shell prints it, the page in Chromium logs "kinlet-ready" — as this harness
//     sees the line.
//   Memory: the process tree's PSS, USS (private memory) and resident pages counted once at that moment;
//     each round says when other WebKit or Chromium processes run on the machine (they lower PSS).
// Medians over the rounds and their ratios (targets: PSS <= 0.6x and first paint <= 0.7x Chromium):
//   node bench/startup/app_mode.mjs [--rounds 5]     (KINLET_BIN, KINLET_SERVICE_BIN, KINLET_UI_DIST)
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startBrowserUi } from '../../tests/e2e/browser-ui.mjs';
import { APP_BINARY, devToken, startService, startXvfb, stopProcess } from '../../tests/e2e/harness.mjs';
import { startSessionBus } from '../../tests/e2e/session-bus.mjs';
import { processTree, pssMb, residentOnceMb, ussMb } from '../../tests/rtc/harness.mjs';

const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 5;
const HANDLE = 'bench-startup';
const ROW = '[data-testid="roster-row"]';
const TIMEOUT_MS = 60_000;

/** Starts `command`, waits for `ready` in its output; answers the time to it and the tree's memory then. */
async function measure(command, args, env, ready) {
  const started = performance.now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  try {
    const ms = await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`no first paint from ${command} in ${TIMEOUT_MS} ms:\n${output.slice(-2000)}`)), TIMEOUT_MS);
      const take = (chunk) => {
        output += chunk;
        if (ready.test(output)) {
          clearTimeout(timer);
          done(performance.now() - started);
        }
      };
      child.stdout.on('data', take);
      child.stderr.on('data', take);
      child.once('exit', (code) => fail(new Error(`${command} exited (${code}) before its first paint:\n${output.slice(-2000)}`)));
    });
    const tree = processTree(child.pid);
    return { ms, pss: pssMb(tree), uss: ussMb(tree), rss: residentOnceMb(tree), processes: tree.length, others: otherBrowsers(tree) };
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
    await stopProcess(child);
  }
}

/** Engines' processes running on the machine outside `tree`: they share libraries, which lowers PSS. */
function otherBrowsers(tree) {
  const ours = new Set(tree);
  let count = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || ours.has(Number(entry))) continue;
    try {
      if (/^(WebKitWebProces|WebKitNetworkPr|chromium|chrome)/.test(readFileSync(`/proc/${entry}/comm`, 'utf8'))) count += 1;
    } catch {
      // Gone meanwhile.
    }
  }
  return count;
}

/** Page numbers are read from /proc only by root: elsewhere the figure is unknown. */
const mb = (value) => (value === null || Number.isNaN(value) ? 'unknown (needs root)' : `${value.toFixed(0)} MB`);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const xvfb = await startXvfb();
const bus = await startSessionBus();
const service = await startService(['--demo', '12']);
const token = await devToken(service.origin, HANDLE);
const page = await startBrowserUi(service.origin, HANDLE, token, { readySelector: ROW });
const results = { app: [], chromium: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    const runs = {
      app: async () => {
        const home = mkdtempSync(join(tmpdir(), 'kinlet-bench-app-'));
        mkdirSync(join(home, '.quarn'), { recursive: true });
        writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token, handle: HANDLE }));
        const env = { ...process.env, HOME: home, DISPLAY: xvfb.display, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address };
        try {
          return await measure(APP_BINARY, ['--screenshot', join(home, 'shot.png'), '--screenshot-when', ROW], env, /first paint after/);
        } finally {
          rmSync(home, { recursive: true, force: true });
        }
      },
      chromium: async () => {
        const home = mkdtempSync(join(tmpdir(), 'kinlet-bench-chromium-'));
        const env = { ...process.env, HOME: home, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
        try {
          return await measure('chromium', [
            '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--disable-quic', '--enable-logging=stderr', '--log-level=0',
            `--user-data-dir=${home}/profile`, '--window-size=300,500', `--app=${page.url}`,
          ], env, /"kinlet-ready"/);
        } finally {
          rmSync(home, { recursive: true, force: true });
        }
      },
    };
    const order = round % 2 ? ['chromium', 'app'] : ['app', 'chromium'];
    for (const who of order) {
      const r = await runs[who]();
      results[who].push(r);
      console.log(
        `[bench-startup] round ${round + 1} ${who}: first paint ${r.ms.toFixed(0)} ms, PSS ${r.pss.toFixed(0)} MB, USS ${r.uss.toFixed(0)} MB, ` +
          `resident counted once ${mb(r.rss)}, ${r.processes} processes` +
          (r.others > 0 ? ` (${r.others} other WebKit or Chromium processes running on the machine: PSS reads low)` : ''),
      );
    }
  }
} finally {
  await page.stop();
  await service.stop();
  await bus.stop();
  await xvfb.stop();
}

const summary = {};
const KEYS = ['ms', 'pss', 'uss', 'rss'];
for (const who of ['app', 'chromium']) {
  summary[who] = Object.fromEntries(KEYS.map((key) => [key, results[who].some((r) => r[key] === null) ? null : median(results[who].map((r) => r[key]))]));
}
const spread = (who, key, digits = 0) => {
  const values = results[who].map((r) => r[key]);
  return `${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}`;
};
const ratio = (key) => summary.app[key] / summary.chromium[key];
for (const [who, name] of [['app', 'quarn-kinlet'], ['chromium', 'Chromium app mode']]) {
  const s = summary[who];
  console.log(
    `[bench-startup] ${name}, medians over ${ROUNDS} round(s) (spread): first paint ${s.ms.toFixed(0)} ms (${spread(who, 'ms')}), ` +
      `PSS ${s.pss.toFixed(0)} MB (${spread(who, 'pss')}), USS ${s.uss.toFixed(0)} MB, resident counted once ${mb(s.rss)} (${spread(who, 'rss')})`,
  );
}
const crowded = [...results.app, ...results.chromium].filter((r) => r.others > 0).length;
if (crowded > 0) console.log(`[bench-startup] in ${crowded} measurement(s) other WebKit or Chromium processes ran on the machine: PSS reads low there`);
console.log(
  `[bench-startup] ratios app/Chromium: first paint ${ratio('ms').toFixed(2)} (target <= 0.7), PSS ${ratio('pss').toFixed(2)} (target <= 0.6), ` +
    `resident counted once ${summary.app.rss === null ? 'unknown' : ratio('rss').toFixed(2)} (target <= 0.6), USS ${ratio('uss').toFixed(2)}`,
);
