#!/usr/bin/env node
// The roster under load in the real engine: the app's RosterView fed 1,000 people (half online, 200
// conversations) and then presence updates, timed from each update to the painted frame, in WebKitGTK
// (the engine of the app) and in Chromium as the reference, the same bundle, rounds interleaved. The
// updates are the versioned service's deltas applied to the list the app holds (`--feed delta`, as the
// app reads), or the whole list read again as new records each time (`--feed full`).
//
//   node bench/roster/roster_bench.mjs            full run: 5 rounds of 30 updates each
//   node bench/roster/roster_bench.mjs --short    1 round of 10 updates (scripts/test)
//   --users N (1000), --feed delta|full (delta), --engine webkit|chromium (both)
//
// Run it under a session bus (dbus-run-session) so neither browser starts a stray one.
import { rmSync } from 'node:fs';

import { buildPage, median, runPage, servePage, startXvfb } from '../lib/page_bench.mjs';

const short = process.argv.includes('--short');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const USERS = Number(option('--users', 1000));
const ONLY = option('--engine', null);
const FEED = option('--feed', 'delta');
const ROUNDS = short ? 1 : 5;
const UPDATES = short ? 10 : 30;

async function main() {
  const dist = buildPage('bench/roster');
  const server = await servePage(dist);
  const xvfb = await startXvfb();
  const runs = { webkit: [], chromium: [] };
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const engine of round % 2 === 0 ? ['webkit', 'chromium'] : ['chromium', 'webkit']) {
        if (!ONLY || ONLY === engine) runs[engine].push(await runPage(engine, server, xvfb.display, `updates=${UPDATES}&users=${USERS}&feed=${FEED}`));
      }
    }
  } finally {
    xvfb.stop();
    server.close();
    rmSync(dist, { recursive: true, force: true });
  }
  const summary = {};
  for (const [engine, results] of Object.entries(runs)) {
    if (results.length === 0) {
      console.log(JSON.stringify(runs));
      return;
    }
    summary[engine] = {
      rows: results[0].rows,
      syncMedian: median(results.map((r) => r.syncMedian)),
      paintMedian: median(results.map((r) => r.paintMedian)),
      paintP95: median(results.map((r) => r.paintP95)),
      paintMedians: results.map((r) => r.paintMedian),
      jsHeapMB: results[0].jsHeap === null ? null : median(results.map((r) => r.jsHeap)) / 1048576,
      contentRssMB: median(results.map((r) => r.contentRssKb)) / 1024,
    };
  }
  const w = summary.webkit;
  const c = summary.chromium;
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`roster benchmark: ${USERS} people (half online), 200 conversations, ${UPDATES} ${FEED} updates x ${ROUNDS} round(s)`);
  console.log(`  rows drawn: webkit ${w.rows}, chromium ${c.rows}`);
  console.log(`  derive + render (sync), median: webkit ${ms(w.syncMedian)}, chromium ${ms(c.syncMedian)}, ratio ${(w.syncMedian / c.syncMedian).toFixed(2)}`);
  console.log(`  update to painted frame, median: webkit ${ms(w.paintMedian)}, chromium ${ms(c.paintMedian)}, ratio ${(w.paintMedian / c.paintMedian).toFixed(2)}`);
  const spread = (v) => `${Math.min(...v).toFixed(1)}–${Math.max(...v).toFixed(1)} ms`;
  console.log(`  round medians (spread): webkit ${spread(w.paintMedians)}, chromium ${spread(c.paintMedians)}`);
  console.log(`  update to painted frame, p95:    webkit ${ms(w.paintP95)}, chromium ${ms(c.paintP95)}, ratio ${(w.paintP95 / c.paintP95).toFixed(2)}`);
  console.log(`  JS heap: chromium ${c.jsHeapMB?.toFixed(1)} MB (WebKit does not expose its heap to the page)`);
  console.log(`  content process RSS: webkit ${w.contentRssMB.toFixed(0)} MB, chromium ${c.contentRssMB.toFixed(0)} MB, ratio ${(w.contentRssMB / c.contentRssMB).toFixed(2)}`);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
