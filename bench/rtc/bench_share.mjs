// Screen-sharing benchmark: one app shares a 1920×1080 screen whose terminal scrolls ten lines a
// second (bench/rtc/share_terminal.py) with a second app on its own display, which shows it in its
// viewer window at full size. Measured on the sharer, and read back from the viewer:
//   CPU: what sharing adds to the sharer's process tree, in CPU seconds per second (the same call
//        measured without sharing, in interleaved windows)
//   frame delay: the terminal drawing a frame → the viewer showing it (the clock in its top row)
//   text: how many sampled frames read back by OCR with every word of their first lines right, beside
//         the same OCR on the terminal itself (what the reader manages on the original: 12-px text
//         has letters OCR confuses, "1" and "l", whatever the codec does)
// There is no Chromium reference here: Chromium on this machine cannot capture an X server's screen
// ("Could not start video source"; with fake devices it shares a made-up picture instead).
// Run inside tests/rtc/in-netns.sh (scripts/test.d/67-bench-calls.sh does): --short (one 6 s window
// each way) in the test stage, --full (3 rounds of 20 s) for a person:
//   KINLET_BIN=build/release/bin/quarn-kinlet tests/rtc/in-netns.sh node bench/rtc/bench_share.mjs --full
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  bundleClient,
  CallSide,
  connect,
  cpuSeconds,
  processTree,
  startCallApp,
  startPulse,
  startXvfb,
  stopProcess,
  waitConnected,
  waitFor,
} from '../../tests/rtc/harness.mjs';
import { stopAll } from '../../tests/e2e/harness.mjs';
import { readImageText, windowIds, wordsMatched } from '../../tests/e2e/screen-share.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const full = process.argv.includes('--full');
const ROUNDS = full ? 3 : 1;
const WINDOW_MS = full ? 20000 : 6000;
const STAMP_RANGE = 1 << 24;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (values) => percentile(values, 50);

function startTerminal(display) {
  const child = spawn('/usr/bin/python3', [join(HERE, 'share_terminal.py')], { env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('shown') && done({ stop: () => stopProcess(child) }));
    child.once('exit', (code) => fail(new Error(`the terminal exited with ${code}`)));
  });
}

/** The line the terminal draws `row` rows down in frame `frame` (as share_terminal.py does). */
const lineOf = (n) => `${String(n).padStart(7, '0')}  let value_${n % 97} = compute(input_${n % 89}, ${n}); // step ${n % 13}`;

/** When the frame with clock `stamp` was drawn, seen from `at` (the clock keeps its low 24 bits). */
const drawnAt = (at, stamp) => at - ((((at - stamp) % STAMP_RANGE) + STAMP_RANGE) % STAMP_RANGE);

/** Grabs window `id` on `display` every 200 ms for a window's length: the clocks read, and every fifth grab's lines saved. */
function sampleWindow(display, id) {
  const dir = mkdtempSync(join(scratch, 'shots-'));
  const sampler = spawnSync('/usr/bin/python3', [join(HERE, 'read_viewer.py'), id, String(WINDOW_MS / 1000), '200', '5', dir], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: WINDOW_MS + 20000,
  });
  return { dir, stamps: sampler.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line)) };
}

/**
 * Text as OCR can tell it apart on 12-px type: its case is a guess ("Step" for "step"), and so are 0
 * and o, 1 and l, on the terminal itself as much as in the viewer. What counts is that the picture
 * kept each glyph, not which of two look-alikes the reader picked.
 */
const glyphs = (text) => text.toLowerCase().replace(/o/g, '0').replace(/[il|]/g, '1');

/** OCR of saved grabs against the lines their clocks say were drawn: frames read whole, lines read right. */
function newReadBack() {
  const result = { frames: [], lines: [], misread: null };
  result.add = (dir) => {
    for (const file of readdirSync(dir).filter((name) => name.startsWith('text-'))) {
      const stamp = Number(/text-(\d+)\.png/.exec(file)[1]);
      const frame = Math.floor(drawnAt(Date.now(), stamp) / 100);
      const expected = [0, 1, 2, 3, 4, 5, 6].map((row) => glyphs(lineOf(frame + row)));
      const read = glyphs(readImageText(join(dir, file), dir));
      const { matched, of } = wordsMatched(read, expected);
      result.frames.push(matched === of);
      result.lines.push(...expected.map((line) => wordsMatched(read, [line]).matched === wordsMatched(line, [line]).of));
      if (matched !== of && !result.misread) result.misread = { expected, read };
    }
  };
  return result;
}

const scratch = mkdtempSync(join(tmpdir(), 'kinlet-share-bench-'));
const client = bundleClient();
const [sharerScreen, viewerScreen, pulse] = await Promise.all([startXvfb({ size: '1920x1080' }), startXvfb({ size: '1920x1080' }), startPulse()]);
const env = { ...pulse.env, QUARN_RTC_CAMERA: 'none' };
const [sharerApp, viewerApp] = await Promise.all([
  startCallApp({ display: sharerScreen.display, env }),
  startCallApp({ display: viewerScreen.display, env }),
]);
const terminal = await startTerminal(sharerScreen.display);
const sharer = new CallSide('sharer', sharerApp.session, client);
const viewer = new CallSide('viewer', viewerApp.session, client);
const sharerTree = () => processTree(sharerApp.processes().find((p) => p.name === 'quarn-kinlet').pid);

async function cpuOver(ms) {
  const tree = sharerTree();
  const before = cpuSeconds(tree);
  const t0 = Date.now();
  await sleep(ms);
  return (cpuSeconds(tree) - before) / ((Date.now() - t0) / 1000);
}

try {
  await Promise.all([sharer.load(), viewer.load()]);
  const call = await connect(sharer, viewer);
  await Promise.all([waitConnected(sharer), waitConnected(viewer)]);
  const cpuWithout = [];
  const cpuWith = [];
  const delays = [];
  const roundDelays = [];
  const viewerText = newReadBack();
  const sourceText = newReadBack();
  const terminalId = windowIds(sharerScreen.display, '^kinlet-share-terminal$')[0];
  for (let round = 0; round < ROUNDS; round++) {
    cpuWithout.push(await cpuOver(WINDOW_MS));
    await sharer.call('share', 'screen');
    await viewer.call('showScreen', 'bench viewer');
    const id = await waitFor(() => windowIds(viewerScreen.display, '^bench viewer$')[0], 'the viewer window');
    // The viewer takes the first frame's proportions when it arrives; then it goes to full size, where
    // the frame shows 1:1.
    await sleep(2000);
    spawnSync('xdotool', ['windowmove', id, '0', '0'], { env: { ...process.env, DISPLAY: viewerScreen.display } });
    spawnSync('xdotool', ['windowsize', id, '1920', '1080'], { env: { ...process.env, DISPLAY: viewerScreen.display } });
    await sleep(1000);
    const shown = sampleWindow(viewerScreen.display, id);
    // The CPU is measured over its own window right after, with nothing else reading the screen.
    cpuWith.push(await cpuOver(WINDOW_MS));
    const these = shown.stamps.map(({ at, stamp }) => at - drawnAt(at, stamp));
    delays.push(...these);
    roundDelays.push(these);
    viewerText.add(shown.dir);
    await sharer.call('stopShare');
    await sleep(500);
    // The reference for the text: the same OCR on the terminal itself, on the sharer's own screen.
    sourceText.add(sampleWindow(sharerScreen.display, terminalId).dir);
  }
  await call.stopRelay();
  const added = median(cpuWith) - median(cpuWithout);
  const f = (n, d = 0) => (Number.isFinite(n) ? n.toFixed(d) : 'n/a');
  console.log(`screen-sharing benchmark (${full ? 'full' : 'short'}: ${ROUNDS} round(s), ${WINDOW_MS / 1000} s windows, 1920×1080 at 10 frames/s)`);
  console.log(`sharer's CPU, call alone       ${f(median(cpuWithout), 2)} s/s`);
  console.log(`sharer's CPU, call + sharing   ${f(median(cpuWith), 2)} s/s   (sharing adds ${f(added, 2)} s/s)`);
  console.log(`frame delay p50 / p95          ${f(percentile(delays, 50))} / ${f(percentile(delays, 95))} ms   (${delays.length} frames sampled; terminal drawn → viewer shown)`);
  if (ROUNDS > 1) console.log(`  each round's p50 / p95         ${roundDelays.map((d) => `${f(percentile(d, 50))} / ${f(percentile(d, 95))}`).join(', ')} ms`);
  const share = (hits) => `${hits.filter(Boolean).length} of ${hits.length} (${f((100 * hits.filter(Boolean).length) / Math.max(1, hits.length))} %)`;
  console.log(`text read back, frames whole   viewer ${share(viewerText.frames)}; the terminal itself ${share(sourceText.frames)}; target ≥ 95 %`);
  console.log(`                lines           viewer ${share(viewerText.lines)}; the terminal itself ${share(sourceText.lines)}`);
  for (const [where, { misread }] of [['viewer', viewerText], ['terminal', sourceText]]) {
    if (misread) console.log(`a frame misread on the ${where}, for example:\n  shown: ${misread.expected.join('\n         ')}\n  read:  ${misread.read.trim().split('\n').join('\n         ')}`);
  }
  console.log('reference: none here (Chromium cannot capture this X server; see the top of this file)');
} finally {
  await stopAll(terminal, sharerApp, viewerApp, pulse, sharerScreen, viewerScreen);
  rmSync(scratch, { recursive: true, force: true });
}
