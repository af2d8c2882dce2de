// What the call tests run against: a private PulseAudio server (a microphone fed speech, null sinks
// as speakers), headless Chromium under chromedriver as the browser peer, the app under
// WebKitWebDriver, the shared call client injected into both pages, and the test itself relaying
// signalling between them. Every process started here is stopped by its `stop()`.
import { spawn, spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, startApp, stopProcess, waitFor } from '../e2e/harness.mjs';
import { WebDriver } from '../e2e/node_modules/selenium-webdriver/index.js';
import { Executor, HttpClient } from '../e2e/node_modules/selenium-webdriver/http/index.js';

export { startXvfb, stopProcess, waitFor } from '../e2e/harness.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const UI_DIR = resolve(HERE, '../../ui');

/** The call client (page/client.ts with the interface it uses), bundled into one script. */
export function bundleClient() {
  const out = join(mkdtempSync(join(tmpdir(), 'kinlet-rtc-client-')), 'client.js');
  const built = spawnSync('npx', ['rolldown', resolve(HERE, 'page/client.ts'), '--format', 'iife', '-o', out], {
    cwd: UI_DIR,
    encoding: 'utf8',
  });
  if (built.status !== 0) throw new Error(`bundling the call client failed:\n${built.stdout}${built.stderr}`);
  const code = readFileSync(out, 'utf8');
  rmSync(join(out, '..'), { recursive: true, force: true });
  return code;
}

function run(command, args, env) {
  return spawnSync(command, args, { env: { ...process.env, ...env }, encoding: 'utf8' });
}

/**
 * A private PulseAudio server. `microphone`: a virtual source playing looped speech (else the
 * server has no input at all). Sinks: app_out, app2_out, chromium_out.
 */
export async function startPulse({ microphone = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-rtc-pulse-'));
  mkdirSync(join(dir, 'runtime'));
  mkdirSync(join(dir, 'home'));
  const socket = join(dir, 'runtime/native');
  let script =
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
    'load-module module-null-sink sink_name=app_out rate=48000 channels=1\n' +
    'load-module module-null-sink sink_name=app2_out rate=48000 channels=1\n' +
    'load-module module-null-sink sink_name=chromium_out rate=48000 channels=1\n' +
    'set-default-sink app_out\n';
  if (microphone) {
    script +=
      'load-module module-null-sink sink_name=mic_feed rate=48000 channels=1\n' +
      'load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor\n' +
      'set-default-source virtual_mic\n';
  }
  writeFileSync(join(dir, 'boot.pa'), script);
  const env = { HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'runtime'), PATH: '/usr/bin:/bin' };
  const daemon = spawn(
    'pulseaudio',
    ['--daemonize=no', '--system=false', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '-n', '-F',
      join(dir, 'boot.pa')],
    { env, stdio: 'ignore' },
  );
  const server = `unix:${socket}`;
  const pulseEnv = { PULSE_SERVER: server };
  await waitFor(() => run('pactl', ['info'], pulseEnv).status === 0, 'pulseaudio');

  let feeder = null;
  if (microphone) {
    // Speech, not a tone: the voice processing in front of the encoder suppresses steady tones.
    const speech = join(dir, 'speech.wav');
    const looped = join(dir, 'looped.wav');
    run('espeak-ng', ['-w', speech, 'Hello from the test microphone. One two three four five six seven.']);
    run('sox', [speech, '-r', '48000', '-c', '1', looped, 'repeat', '40']);
    feeder = spawn('pacat', ['--playback', '-d', 'mic_feed', '--file-format=wav', looped], {
      env: { ...process.env, ...pulseEnv },
      stdio: 'ignore',
    });
  }
  return {
    server,
    env: pulseEnv,
    /** Capture streams open on the server's inputs (the app's microphone while a call holds it). */
    sourceOutputs() {
      const listed = run('pactl', ['list', 'short', 'source-outputs'], pulseEnv).stdout.trim();
      return listed ? listed.split('\n').filter((line) => line.includes('protocol-native')) : [];
    },
    /** RMS (0…1) of what `sink` played during `ms` milliseconds. */
    async sinkLevel(sink, ms = 1200) {
      const recorder = spawn('parec', ['-d', `${sink}.monitor`, '--raw', '--format=s16le', '--rate=48000', '--channels=1'], {
        env: { ...process.env, ...pulseEnv },
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const chunks = [];
      recorder.stdout.on('data', (chunk) => chunks.push(chunk));
      await new Promise((done) => setTimeout(done, ms));
      await stopProcess(recorder);
      const pcm = Buffer.concat(chunks);
      let sum = 0;
      const samples = Math.floor(pcm.length / 2);
      for (let i = 0; i < samples; i++) sum += (pcm.readInt16LE(2 * i) / 32768) ** 2;
      return samples ? Math.sqrt(sum / samples) : 0;
    },
    async stop() {
      if (feeder) await stopProcess(feeder);
      await stopProcess(daemon);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** An empty page on loopback (getUserMedia needs a secure context: http://127.0.0.1 is one). */
export async function startPageServer() {
  const server = createServer((_, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>peer</title><body></body>');
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((d) => server.close(d)) };
}

/** Headless Chromium with fake capture devices, under chromedriver. */
/**
 * Chromium driven over WebDriver with fake media devices; headless, or windowed on `display` (an X
 * server) where it must paint as the app does. `extraArgs` go on its command line.
 */
export async function startChromium({ env = {}, audioFile, display, extraArgs = [] } = {}) {
  const port = await freePort();
  const profile = mkdtempSync(join(tmpdir(), 'kinlet-rtc-chromium-'));
  const shown = display ? { DISPLAY: display } : {};
  const driver = spawn('chromedriver', [`--port=${port}`], { env: { ...process.env, ...env, ...shown }, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${url}/status`)).ok, 'chromedriver to listen');
  const args = [
    ...(display ? ['--window-size=420,720'] : ['--headless=new']), '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required', '--allow-loopback-in-peer-connection',
    `--user-data-dir=${profile}`,
  ];
  if (audioFile) args.push(`--use-file-for-fake-audio-capture=${audioFile}`);
  args.push(...extraArgs);
  const capabilities = new Map([
    ['browserName', 'chrome'],
    ['goog:chromeOptions', { binary: '/usr/bin/chromium', args }],
  ]);
  let session;
  try {
    session = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  } catch (error) {
    await stopProcess(driver);
    throw error;
  }
  return {
    session,
    /** Chromium's processes (the driver's descendants). */
    processes: () => processTree(driver.pid).filter((pid) => pid !== driver.pid),
    async stop() {
      try {
        await session.quit();
      } catch {
        // Chromium may be gone already; the driver is stopped either way.
      }
      await stopProcess(driver);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A tone file for Chromium's fake microphone (its own default beeps only now and then). */
export function toneFile(dir) {
  const file = join(dir, 'tone.wav');
  run('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file, 'synth', '30', 'sine', '440', 'vol', '0.5']);
  return file;
}

/** The app under WebKitWebDriver, with its page ready for the call client. */
export async function startCallApp({ display, env }) {
  const app = await startApp({ display, env: { NO_AT_BRIDGE: '1', ...env } });
  await app.waitReady();
  return app;
}

/** One side of a call: a WebDriver session whose page runs the call client. */
export class CallSide {
  constructor(name, session, client) {
    this.name = name;
    this.session = session;
    this.client = client;
  }

  async load() {
    await this.session.executeScript(this.client);
  }

  /** Runs `rtcTest.<method>(...args)` in the page and answers its (awaited) result. */
  async call(method, ...args) {
    const answer = await this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => window.rtcTest[arguments[0]](...arguments[1]))
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error: String(error && error.message ? error.message : error) }));`,
      method,
      args,
    );
    if (!answer.ok) throw new Error(`${this.name}.${method}: ${answer.error}`);
    return answer.value;
  }

  status() {
    return this.call('status');
  }
}

/**
 * Relays local candidates from `a` to `b` (and back unless `oneWay`) until stopped: signalling
 * through the test.
 */
export function relayCandidates(a, b, { oneWay = false } = {}) {
  let running = true;
  const pump = async (from, to) => {
    while (running) {
      try {
        for (const message of await from.call('drain')) await to.call('candidate', message.candidate);
      } catch (error) {
        if (running) console.error(`relay ${from.name} → ${to.name}:`, error.message);
      }
      await new Promise((done) => setTimeout(done, 40));
    }
  };
  const loops = oneWay ? [pump(a, b)] : [pump(a, b), pump(b, a)];
  return async () => {
    running = false;
    await Promise.all(loops);
  };
}

/** Sets up a call: `caller` offers, `callee` answers; candidates flow both ways meanwhile. */
export async function connect(
  caller,
  callee,
  {
    callerOptions = { iceServers: [] },
    calleeOptions = { iceServers: [] },
    callerAcquire = {},
    calleeAcquire = {},
    // Hand the caller's first candidates to the callee before its remote description: they must
    // wait there. With `oneWay`, none of the callee's go back, so the call connects only if the
    // callee kept them (the caller then meets the callee through its checks alone).
    candidatesFirst = false,
    oneWay = false,
  } = {},
) {
  await caller.call('create', callerOptions);
  await callee.call('create', calleeOptions);
  const callerMedia = await caller.call('acquire', callerAcquire);
  const calleeMedia = await callee.call('acquire', calleeAcquire);
  let stopRelay = candidatesFirst ? null : relayCandidates(caller, callee);
  const offerAt = Date.now();
  const offer = await caller.call('offer');
  let early = [];
  if (candidatesFirst) {
    // Gathering here takes milliseconds: what came until a quiet 300 ms is all of it.
    early = await waitFor(async () => {
      const drained = await caller.call('drain');
      return drained.length > 0 && drained;
    }, `${caller.name}'s first candidates`);
    for (let quiet = false; !quiet; ) {
      await new Promise((done) => setTimeout(done, 300));
      const more = await caller.call('drain');
      early.push(...more);
      quiet = more.length === 0;
    }
    for (const message of early) await callee.call('candidate', message.candidate);
  }
  const answer = await callee.call('answer', offer);
  await caller.call('accept', answer);
  stopRelay ??= relayCandidates(caller, callee, { oneWay });
  return { callerMedia, calleeMedia, offer, answer, offerAt, early, stopRelay };
}

export function waitConnected(side, timeoutMs = 15000) {
  return waitFor(async () => (await side.status()).states.includes('connected'), `${side.name} to connect`, timeoutMs);
}

/**
 * A coturn relay with a shared secret; `credentials(name)` as a service would issue them. It listens
 * on the test namespace's non-loopback address (KINLET_RTC_ADDRESS): libnice sends from its host
 * candidates, and those are never loopback ones.
 */
export async function startTurn(address = process.env.KINLET_RTC_ADDRESS ?? '127.0.0.1') {
  const port = await freePort();
  const secret = `rtc-test-${process.pid}`;
  const child = spawn(
    'turnserver',
    ['-n', `--listening-ip=${address}`, `--relay-ip=${address}`, `--listening-port=${port}`, '--min-port=49152',
      '--max-port=65535', '--use-auth-secret', `--static-auth-secret=${secret}`, '--realm=quarn.test', '--no-tls',
      '--no-dtls', '--no-cli', '--allow-loopback-peers', '--log-file=/dev/null'],
    { stdio: 'ignore' },
  );
  await waitFor(() => run('ss', ['-Hlun', `sport = :${port}`]).stdout.includes(`:${port}`), 'turnserver to listen');
  return {
    url: `turn:${address}:${port}?transport=udp`,
    credentials(name) {
      const username = `${Math.floor(Date.now() / 1000) + 3600}:${name}`;
      return { username, credential: createHmac('sha1', secret).update(username).digest('base64') };
    },
    stop: () => stopProcess(child),
  };
}

/** Every process under `pid` (itself included), from /proc. */
export function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  const tree = [];
  const visit = (p) => {
    tree.push(p);
    for (const child of children.get(p) ?? []) visit(child);
  };
  visit(pid);
  return tree;
}

/** CPU seconds (user + system) used so far by the processes `pids`. */
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone.
    }
  }
  return ticks / 100;
}

/** Proportional set size of the processes `pids`, in MB. */
/** Sum of one smaps_rollup field (or several) over the processes `pids`, in MB. */
function rollupMb(pids, fields) {
  let kb = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const field of fields) {
        const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup);
        kb += match ? Number(match[1]) : 0;
      }
    } catch {
      // Gone.
    }
  }
  return kb / 1024;
}

export function pssMb(pids) {
  return rollupMb(pids, ['Pss']);
}

/** Private memory (USS) of the processes `pids`, in MB. */
export function ussMb(pids) {
  return rollupMb(pids, ['Private_Clean', 'Private_Dirty']);
}

/**
 * The resident memory of the processes `pids` with each page counted once, in MB: the distinct physical
 * pages their page tables map (read from /proc/PID/pagemap, which names pages only to root; null
 * otherwise). Unlike PSS it does not fall when other programs on the machine map the same libraries.
 */
export function residentOnceMb(pids) {
  const pages = new Set();
  const PAGE = 4096;
  for (const pid of pids) {
    let smaps;
    let map;
    try {
      smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      map = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue; // The process ended while we looked.
    }
    try {
      let range = null;
      for (const line of smaps.split('\n')) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) {
          range = [parseInt(head[1], 16), parseInt(head[2], 16)];
          continue;
        }
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || range === null || rss[1] === '0') continue;
        // Only ranges with resident pages are read, a chunk of entries at a time.
        for (let page = range[0] / PAGE; page < range[1] / PAGE; page += 65536) {
          const count = Math.min(65536, range[1] / PAGE - page);
          const entries = Buffer.alloc(count * 8);
          const read = readSync(map, entries, 0, entries.length, page * 8);
          for (let i = 0; i + 8 <= read; i += 8) {
            const entry = entries.readBigUInt64LE(i);
            if ((entry >> 63n) & 1n) pages.add(entry & 0x7fffffffffffffn);
          }
        }
      }
    } catch {
      // The process ended while we read it.
    } finally {
      closeSync(map);
    }
  }
  if (pages.has(0n)) return null; // Not root: the page numbers are hidden.
  return (pages.size * PAGE) / (1024 * 1024);
}
