// What the page benchmarks share: a page of the app's own code built with Vite, served on loopback with
// a /result address the page posts its figures to, run in WebKitGTK (the app's engine, through
// MiniBrowser, set as the app sets its web view) and in Chromium (the reference) on a private X server.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';

export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const UI = join(ROOT, 'ui');
const MINIBROWSER = process.env.KINLET_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const CHROMIUM = process.env.KINLET_CHROMIUM ?? 'chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

/** Builds the page under ui/`pageDir` into a temporary directory and answers that directory. */
export function buildPage(pageDir) {
  const out = mkdtempSync(join(tmpdir(), 'kinlet-page-bench-'));
  const made = spawnSync('npx', ['--no-install', 'vite', 'build', pageDir, '--config', 'vite.config.ts', '--logLevel', 'warn'], {
    cwd: UI,
    env: { ...process.env, KINLET_UI_OUT_DIR: out },
    encoding: 'utf8',
  });
  if (made.status !== 0) throw new Error(`building the benchmark page failed:\n${made.stdout}${made.stderr}`);
  return out;
}

/** Serves the built page and takes each run's figures at POST /result. */
export function servePage(dir) {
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

export async function startXvfb() {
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
    // The app's web view draws without hardware acceleration (shell/linux/gtk_shell.cpp sets the policy
    // to "never"), and takes the same two settings; MiniBrowser's default composites with GL, which
    // under Xvfb is Mesa's software GL and costs frames the app never pays.
    start: (url, env) =>
      spawn(MINIBROWSER, ['--enable-developer-extras=false', '--javascript-can-open-windows-automatically=false', url], {
        env: { ...env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
        stdio: 'ignore',
        detached: true,
      }),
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

/** Opens the page with `query` in one engine and answers the figures it posts (with its content RSS). */
export async function runPage(engine, server, display, query) {
  const profile = mkdtempSync(join(tmpdir(), 'kinlet-bench-profile-'));
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', HOME: profile };
  delete env.WAYLAND_DISPLAY;
  const child = engines[engine].start(`${server.origin}/?${query}`, env, profile);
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

export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

export const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
