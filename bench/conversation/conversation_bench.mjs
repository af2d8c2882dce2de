#!/usr/bin/env node
// The conversation in numbers.
//
// 1. Opening: the app's ConversationView mounted on a conversation of 100 cached messages, timed from
//    the mount to the painted frame that shows the history, in WebKitGTK (the app's engine) and in
//    Chromium (the reference), the same bundle, rounds interleaved; set against one 60 Hz frame.
// 2. Delivery: two real apps against one real service on loopback; from A's click on "Send" to B's
//    painted row, for each of a series of messages. The reference is the service's own notice of the
//    same message reaching a bare event stream in B's page: what the app adds is the read of the
//    conversation and the drawing.
//
// 3. A long conversation: 10,000 messages (the newest 100 cached), opened as in 1 and set against the
//    100-message figure; then scrolled back through 1,000 of them (older pages fetched as the reader
//    reaches them), every frame timed, in both engines.
//
//   node bench/conversation/conversation_bench.mjs            full run: 5 rounds of 30 openings, 50 messages, 1,000 scrolled back
//   node bench/conversation/conversation_bench.mjs --short    1 round of 10 openings, 15 messages, 500 scrolled back (scripts/test)
//   --part opening | --part scroll | --part delivery          one of them only
//
// KINLET_BIN and KINLET_SERVICE_BIN name the binaries (default: build/release). Run it under a session
// bus (dbus-run-session) so neither browser starts a stray one.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { ROOT, buildPage, median, percentile, runPage, servePage, startXvfb } from '../lib/page_bench.mjs';

const short = process.argv.includes('--short');
const partAt = process.argv.indexOf('--part');
const PART = partAt >= 0 ? process.argv[partAt + 1] : null;
const ROUNDS = short ? 1 : 5;
const OPENS = short ? 10 : 30;
const MESSAGES = short ? 15 : 50;
const LONG = 10_000;
const BACK = short ? 500 : 1000;
const FRAME_MS = 1000 / 60;

process.env.KINLET_BIN ??= join(ROOT, 'build/release/bin/quarn-kinlet');
process.env.KINLET_SERVICE_BIN ??= join(ROOT, 'build/release/bin/quarn-service');

const ms = (v) => `${v.toFixed(1)} ms`;

async function opening(display) {
  const dist = buildPage('bench/conversation');
  const server = await servePage(dist);
  const sizes = [100, LONG];
  const runs = { webkit: { 100: [], [LONG]: [] }, chromium: { 100: [], [LONG]: [] } };
  const scrolls = { webkit: [], chromium: [] };
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const engine of round % 2 === 0 ? ['webkit', 'chromium'] : ['chromium', 'webkit']) {
        for (const messages of PART === 'scroll' ? [] : round % 2 === 0 ? sizes : [...sizes].reverse()) {
          runs[engine][messages].push(await runPage(engine, server, display, `opens=${OPENS}&messages=${messages}`));
        }
        if (PART !== 'opening') scrolls[engine].push(await runPage(engine, server, display, `mode=scroll&messages=${LONG}&back=${BACK}`));
      }
    }
  } finally {
    server.close();
    rmSync(dist, { recursive: true, force: true });
  }
  const summary = (results) => ({
    rows: results[0].rows,
    sync: median(results.map((r) => r.syncMedian)),
    paint: median(results.map((r) => r.paintMedian)),
    paintP95: median(results.map((r) => r.paintP95)),
    spread: `${ms(Math.min(...results.map((r) => r.paintMedian)))}–${ms(Math.max(...results.map((r) => r.paintMedian)))}`,
  });
  if (PART !== 'scroll') printOpenings(runs, summary);
  if (PART !== 'opening') printScrolls(scrolls);
}

function printOpenings(runs, summary) {
  const w = summary(runs.webkit[100]);
  const c = summary(runs.chromium[100]);
  console.log(`conversation benchmark: opening, the newest 100 messages cached, ${OPENS} openings x ${ROUNDS} round(s)`);
  console.log(`  rows drawn: webkit ${w.rows}, chromium ${c.rows}`);
  console.log(`  mount (cache read + render), median: webkit ${ms(w.sync)}, chromium ${ms(c.sync)}, ratio ${(w.sync / c.sync).toFixed(2)}; one frame is ${ms(FRAME_MS)}`);
  console.log(`  mount to painted history, median:    webkit ${ms(w.paint)} (rounds ${w.spread}), chromium ${ms(c.paint)} (rounds ${c.spread}), ratio ${(w.paint / c.paint).toFixed(2)}`);
  console.log(`    of which after the mount (the next frame, painted): webkit ${ms(w.paint - w.sync)}, chromium ${ms(c.paint - c.sync)}`);
  console.log(`  mount to painted history, p95:       webkit ${ms(w.paintP95)}, chromium ${ms(c.paintP95)}, ratio ${(w.paintP95 / c.paintP95).toFixed(2)}`);
  for (const engine of ['webkit', 'chromium']) {
    const short100 = summary(runs[engine][100]);
    const long = summary(runs[engine][LONG]);
    console.log(
      `  ${engine}: a conversation of ${LONG} messages opens to its painted history in ${ms(long.paint)} (rounds ${long.spread}), ` +
        `${(long.paint / short100.paint).toFixed(2)}x the 100-message conversation (target <= 1.20)`,
    );
  }
}

function printScrolls(scrolls) {
  console.log(`conversation benchmark: scrolling back through ${BACK} messages of ${LONG}, a ${100} px wheel step a frame, ${ROUNDS} round(s)`);
  for (const engine of ['webkit', 'chromium']) {
    const results = scrolls[engine];
    const p95 = median(results.map((r) => r.frameP95));
    console.log(
      `  ${engine}: frames ${results.map((r) => r.frames).join('/')}, pages fetched ${results.map((r) => r.fetched).join('/')}, ` +
        `frame median ${ms(median(results.map((r) => r.frameMedian)))}, p95 ${ms(p95)} (rounds ${ms(Math.min(...results.map((r) => r.frameP95)))}–${ms(Math.max(...results.map((r) => r.frameP95)))}), ` +
        `longest ${ms(Math.max(...results.map((r) => r.frameMax)))}, frames over one 60 Hz frame ${results.map((r) => r.longFrames).join('/')} (target p95 <= ${ms(FRAME_MS)})`,
    );
  }
}

/** Marks, in B's page, when each received message is painted and when the service's notices arrive. */
const WATCH_B = `
  const [origin, token] = arguments;
  window.__painted = {};
  window.__notices = [];
  const stamp = () => performance.timeOrigin + performance.now();
  const notices = new EventSource(origin + '/api/v2/messages/stream?token=' + encodeURIComponent(token));
  notices.addEventListener('message', () => window.__notices.push(stamp()));
  new MutationObserver(() => {
    for (const row of document.querySelectorAll('[data-testid="message"][data-own="0"]')) {
      const text = row.querySelector('[data-testid="bubble"]').textContent;
      if (text in window.__painted) continue;
      window.__painted[text] = null;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { window.__painted[text] = stamp(); };
        channel.port2.postMessage(0);
      });
    }
  }).observe(document.body, { subtree: true, childList: true });
  return new Promise((done) => { notices.onopen = () => done(true); });`;

/** Puts `text` in A's composer as typing would, clicks "Send" and answers the time of the click. */
const SEND_A = `
  const input = document.querySelector('[data-testid="composer"]');
  // React keeps its own copy of the value: the element's own setter (a textarea's or an input's) is what typing uses.
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set.call(input, arguments[0]);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const at = performance.timeOrigin + performance.now();
  document.querySelector('[data-testid="send"]').click();
  return at;`;

async function delivery(display) {
  const { devToken, startApp, startService, tempHome, waitFor } = await import('../../tests/e2e/harness.mjs');
  const { startSessionBus } = await import('../../tests/e2e/session-bus.mjs');
  const service = await startService();
  const buses = [await startSessionBus(), await startSessionBus()];
  const apps = [];
  try {
    for (const [i, handle] of ['bench-ana', 'bench-ben'].entries()) {
      const home = tempHome();
      mkdirSync(join(home, '.quarn'), { recursive: true });
      writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
      const app = await startApp({ display, env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: buses[i].address, NO_AT_BRIDGE: '1' } });
      apps.push(app);
      await app.waitReady();
    }
    const [ana, ben] = apps;
    // Each opens the conversation from the other's roster row, once it shows.
    const openFromRoster = `
      if (document.querySelector('[data-testid="conversation"]')) return true;
      document.querySelector('[data-testid="roster-row"][data-handle="' + arguments[0] + '"]')?.click();
      return false;`;
    for (const [app, peer] of [[ana, 'bench-ben'], [ben, 'bench-ana']]) {
      await waitFor(() => app.session.executeScript(openFromRoster, peer), `the conversation with @${peer}`, 30000, 200);
    }
    const token = await devToken(service.origin, 'bench-ben');
    await ben.session.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${WATCH_B} })().then(done);`, service.origin, token);

    const app = [];
    const transport = [];
    for (let i = 0; i < MESSAGES; i += 1) {
      const text = `message ${i + 1} of ${MESSAGES}`;
      const clicked = await ana.session.executeScript(SEND_A, text);
      const painted = await waitFor(() => ben.session.executeScript('return window.__painted[arguments[0]]', text), `message ${i + 1} on B`, 20000, 5);
      const notice = await ben.session.executeScript('return window.__notices.find((t) => t >= arguments[0]) ?? null', clicked);
      app.push(painted - clicked);
      if (notice !== null) transport.push(notice - clicked);
      // One message at a time: the next is sent once A shows this one confirmed (its send is over).
      const confirmed = `return [...document.querySelectorAll('[data-testid="message"]')].some((m) => m.textContent.startsWith(arguments[0]) && !m.dataset.id.startsWith('local_'))`;
      await waitFor(() => ana.session.executeScript(confirmed, text), `message ${i + 1} confirmed on A`);
    }
    console.log(`conversation benchmark: delivery over loopback, ${MESSAGES} messages one after another`);
    console.log(`  send click on A to painted row on B:      median ${ms(median(app))}, p95 ${ms(percentile(app, 95))}`);
    console.log(`  send click to the notice on a bare stream: median ${ms(median(transport))}, p95 ${ms(percentile(transport, 95))} (reference)`);
    console.log(`  ratio (app / reference): median ${(median(app) / median(transport)).toFixed(2)}, p95 ${(percentile(app, 95) / percentile(transport, 95)).toFixed(2)}`);
  } finally {
    for (const app of apps) await app.stop();
    for (const bus of buses) await bus.stop();
    await service.stop();
  }
}

async function main() {
  const xvfb = await startXvfb();
  try {
    if (PART !== 'delivery') await opening(xvfb.display);
    if (PART === null || PART === 'delivery') await delivery(xvfb.display);
  } finally {
    xvfb.stop();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
