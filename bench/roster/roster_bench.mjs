#!/usr/bin/env node
// The roster under load in the real engine: the app's RosterView fed 1,000 people (half online, 200
// conversations) and then presence updates, timed from each update to the painted frame, in WebKitGTK
// (the engine of the app) and in Chromium as the reference, the same bundle, rounds interleaved.
//
//   node bench/roster/roster_bench.mjs            full run: 5 rounds of 30 updates each
//   node bench/roster/roster_bench.mjs --short    1 round of 10 updates (scripts/test)
//
// Run it under a session bus (dbus-run-session) so neither browser starts a stray one.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const UI = join(ROOT, 'ui');
const short = process.argv.includes('--short');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const USERS = Number(option('--users', 1000));
const ONLY = option('--engine', null);
const ROUNDS = short ? 1 : 5;
const UPDATES = short ? 10 : 30;
const MINIBROWSER = process.env.KINLET_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const CHROMIUM = process.env.KINLET_CHROMIUM ?? 'chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function build() {
  const out = mkdtempSync(join(tmpdir(), 'kinlet-roster-bench-'));
  const made = spawnSync('npx', ['--no-install', 'vite', 'build', 'bench/roster', '--config', 'vite.config.ts', '--logLevel', 'warn'], {
    cwd: UI,
    env: { ...process.env, KINLET_UI_OUT_DIR: out },
    encoding: 'utf8',
  });
  if (made.status !== 0) throw new Error(`building the benchmark page failed:\n${made.stdout}${made.stderr}`);
  return out;
}

/** Serves the built page and takes each run's figures at POST /result. */
function serve(dir) {
  let waiting = null;
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/result') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.end('ok');
        waiting?.(JSON.parse(body));
      });
      return;
    }
    const path = new URL(req.url, 'http://x').pathname;
    try {
      const file = join(dir, path === '/' ? 'index.html' : path);
      if (!file.startsWith(dir)) throw new Error('outside');
      res.setHeader('content-type', TYPES[extname(file)] ?? 'application/octet-stream');
      res.end(readFileSync(file));
    } catch {
      res.statusCode = 404;
      res.end();
    }
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({
        origin: `http://127.0.0.1:${server.address().port}`,
        next: (timeoutMs) =>
          new Promise((ok, fail) => {
            const timer = setTimeout(() => fail(new Error('no result from the page')), timeoutMs);
            waiting = (r) => {
              clearTimeout(timer);
              waiting = null;
              ok(r);
            };
          }),
        close: () => server.close(),
      }),
    ),
  );
}

async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((done) => {
    let text = '';
    child.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
  });
  return { display, stop: () => child.kill('SIGKILL') };
}

/** Resident memory of the page's content process: the descendant whose command line matches. */
function contentRssKb(rootPid, pattern) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
    } catch {
      // The process ended while we looked.
    }
  }
  const queue = [rootPid];
  let best = 0;
  while (queue.length > 0) {
    const pid = queue.shift();
    queue.push(...(children.get(pid) ?? []));
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!pattern.test(cmd)) continue;
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      best = Math.max(best, rss);
    } catch {
      // idem
    }
  }
  return best;
}

const engines = {
  webkit: {
    content: /WebKitWebProcess/,
    start: (url, env) => spawn(MINIBROWSER, [url], { env, stdio: 'ignore', detached: true }),
  },
  chromium: {
    content: /--type=renderer/,
    start: (url, env, profile) =>
      spawn(CHROMIUM, [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check', '--disable-extensions', '--window-size=400,600', `--app=${url}`], {
        env,
        stdio: 'ignore',
        detached: true,
      }),
  },
};

async function runOnce(engine, server, display) {
  const profile = mkdtempSync(join(tmpdir(), 'kinlet-bench-profile-'));
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', HOME: profile };
  delete env.WAYLAND_DISPLAY;
  const child = engines[engine].start(`${server.origin}/?updates=${UPDATES}&users=${USERS}`, env, profile);
  try {
    const result = await server.next(120_000);
    if (result.error) throw new Error(`${engine}: ${result.error}`);
    result.contentRssKb = contentRssKb(child.pid, engines[engine].content);
    return result;
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
    rmSync(profile, { recursive: true, force: true });
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  const dist = build();
  const server = await serve(dist);
  const xvfb = await startXvfb();
  const runs = { webkit: [], chromium: [] };
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const engine of round % 2 === 0 ? ['webkit', 'chromium'] : ['chromium', 'webkit']) {
        if (!ONLY || ONLY === engine) runs[engine].push(await runOnce(engine, server, xvfb.display));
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
      jsHeapMB: results[0].jsHeap === null ? null : median(results.map((r) => r.jsHeap)) / 1048576,
      contentRssMB: median(results.map((r) => r.contentRssKb)) / 1024,
    };
  }
  const w = summary.webkit;
  const c = summary.chromium;
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`roster benchmark: ${USERS} people (half online), 200 conversations, ${UPDATES} updates x ${ROUNDS} round(s)`);
  console.log(`  rows drawn: webkit ${w.rows}, chromium ${c.rows}`);
  console.log(`  derive + render (sync), median: webkit ${ms(w.syncMedian)}, chromium ${ms(c.syncMedian)}, ratio ${(w.syncMedian / c.syncMedian).toFixed(2)}`);
  console.log(`  update to painted frame, median: webkit ${ms(w.paintMedian)}, chromium ${ms(c.paintMedian)}, ratio ${(w.paintMedian / c.paintMedian).toFixed(2)}`);
  console.log(`  update to painted frame, p95:    webkit ${ms(w.paintP95)}, chromium ${ms(c.paintP95)}, ratio ${(w.paintP95 / c.paintP95).toFixed(2)}`);
  console.log(`  JS heap: chromium ${c.jsHeapMB?.toFixed(1)} MB (WebKit does not expose its heap to the page)`);
  console.log(`  content process RSS: webkit ${w.contentRssMB.toFixed(0)} MB, chromium ${c.contentRssMB.toFixed(0)} MB, ratio ${(w.contentRssMB / c.contentRssMB).toFixed(2)}`);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
