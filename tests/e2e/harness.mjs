// Runs the real quarn-kinlet under Xvfb, driven by WebKitWebDriver. Every test gets a private
// display, a free driver port and a temporary HOME; stop() ends every process it started.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';

import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const APP_BINARY = resolve(process.env.KINLET_BIN ?? '../../build/release/bin/quarn-kinlet');

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** Waits until `probe` answers a truthy value; fails after `timeoutMs` with `what`. */
export async function waitFor(probe, what, timeoutMs = 15000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/**
 * The display the apps draw on: a private X server of `size` (the display number chosen by Xvfb itself), or with
 * KINLET_E2E_WAYLAND=1 a headless Wayland compositor (weston), named "wayland:<runtime dir>/<socket>".
 */
export async function startXvfb({ size = '1280x800' } = {}) {
  if (process.env.KINLET_E2E_WAYLAND === '1') return startWeston();
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((done, fail) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
    child.once('exit', (code) => fail(new Error(`Xvfb exited with ${code}`)));
  });
  return { display, stop: () => stopProcess(child) };
}

/** A headless Wayland compositor in a runtime directory of its own. */
export async function startWeston() {
  const runtime = mkdtempSync(join(tmpdir(), 'kinlet-wayland-'));
  chmodSync(runtime, 0o700);
  const socket = 'wayland-kinlet';
  const child = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--width=1280', '--height=800', '--idle-time=0'], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    stdio: 'ignore',
  });
  const exited = new Promise((_, fail) => child.once('exit', (code) => fail(new Error(`weston exited with ${code}`))));
  await Promise.race([waitFor(() => existsSync(join(runtime, socket)), 'weston to listen'), exited]);
  return {
    display: `wayland:${join(runtime, socket)}`,
    async stop() {
      await stopProcess(child);
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

/** What an app's environment needs to draw on `display` (from startXvfb). */
export function displayEnv(display) {
  if (!display?.startsWith('wayland:')) return { DISPLAY: display };
  const path = display.slice('wayland:'.length);
  return { WAYLAND_DISPLAY: basename(path), XDG_RUNTIME_DIR: dirname(path), GDK_BACKEND: 'wayland' };
}

export function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    child.kill('SIGTERM');
  });
}

/** The processes under `pid` (children, theirs, ...), read from /proc. */
export function descendantsOf(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone since the listing
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = [];
  const queue = [pid];
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

const processName = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null; // gone
  }
};

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Waits for each of `pids` to end, killing what is left after `graceMs`. */
export async function awaitExit(pids, graceMs = 5000) {
  const deadline = Date.now() + graceMs;
  while (pids.some(alive) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
}

/**
 * Stops each of `things` in order (each anything with a `stop()`, or nothing), every one even when
 * an earlier one fails: one that fails must not leave the rest running and the test run hanging on
 * them. The first failure is thrown at the end.
 */
export async function stopAll(...things) {
  let failure;
  for (const thing of things) {
    try {
      await thing?.stop();
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure) throw failure;
}

/** A request to the service as the holder of `token`; answers the status and the JSON body. */
export async function serviceRequest(origin, token, method, path, body) {
  const answer = await fetch(`${origin}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: answer.status, body: await answer.json().catch(() => null) };
}

/** The same, for a request that must succeed: answers the JSON body. */
export async function serviceCall(origin, token, method, path, body) {
  const answer = await serviceRequest(origin, token, method, path, body);
  if (answer.status >= 300) throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body;
}

export function tempHome() {
  return mkdtempSync(join(tmpdir(), 'kinlet-e2e-home-'));
}

/**
 * Starts the app under a WebDriver session. `env` is added to the app's environment (the driver
 * passes its own environment on to the app it starts). A HOME made here goes when the app stops; one
 * given in `env` stays unless `removeHome` says otherwise. `user` ({ uid, gid }) runs the driver, and so
 * the app it starts, as that user (whose HOME must then be its own).
 */
export async function startApp({ env = {}, display, binary = APP_BINARY, removeHome = !env.HOME, user = {} } = {}) {
  const home = env.HOME ?? tempHome();
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    ...env,
  };
  delete driverEnv.WAYLAND_DISPLAY;
  delete driverEnv.DISPLAY;
  Object.assign(driverEnv, displayEnv(display));
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    ...user,
    env: driverEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverLog = '';
  driver.stdout.on('data', (c) => (driverLog += c));
  driver.stderr.on('data', (c) => (driverLog += c));
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${url}/status`)).ok, 'WebKitWebDriver to listen');

  const capabilities = new Map([
    ['webkitgtk:browserOptions', { binary, args: ['--automation'] }],
  ]);
  let session;
  try {
    session = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  } catch (error) {
    await stopProcess(driver);
    throw new Error(`could not start a session: ${error.message}\n${driverLog}`);
  }
  const app = {
    home,
    session,
    driverLog: () => driverLog,
    /** The app's processes: the window process and WebKit's (e.g. "WebKitWebProces", as the kernel shortens it). */
    processes: () => descendantsOf(driver.pid).map((pid) => ({ pid, name: processName(pid) })),
    /** Calls a command through the page's bridge; answers {ok, value}. */
    invoke: (name, args) =>
      session.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__KINLET__.invoke(arguments[0], arguments[1])
           .then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
        name,
        args,
      ),
    waitReady: () =>
      waitFor(
        () => session.executeScript("return document.documentElement.dataset.kinletReady === '1'"),
        'the interface to draw',
      ),
    async stop() {
      // The app and its web processes outlive the driver by a moment; until they are gone they may
      // still write into the home (and removing it then fails with ENOTEMPTY).
      const appProcesses = descendantsOf(driver.pid);
      try {
        await session.quit();
      } catch {
        // The app may already be gone; the driver is stopped below either way.
      }
      await stopProcess(driver);
      await awaitExit(appProcesses);
      if (removeHome) rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}

export const SERVICE_BINARY = resolve(process.env.KINLET_SERVICE_BIN ?? '../../build/release/bin/quarn-service');

/**
 * quarn-service on a free loopback port with its own data directory, dev sign-in on. Given `port` and
 * `dataDir` (of an instance that was halted), it starts again on them: same address, same data; the
 * directory then stays for its first owner to remove.
 */
export async function startService(extraArgs = [], { port: samePort, dataDir: sameData } = {}) {
  const port = samePort ?? (await freePort());
  const dataDir = sameData ?? mkdtempSync(join(tmpdir(), 'kinlet-e2e-service-'));
  const child = spawn(
    SERVICE_BINARY,
    ['--listen', `127.0.0.1:${port}`, '--data-dir', dataDir, '--dev-login', '--app-origin', 'kinlet://app', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  child.stdout.on('data', (c) => (log += c));
  child.stderr.on('data', (c) => (log += c));
  const origin = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${origin}/healthz`)).ok, `quarn-service to answer (${log})`);
  return {
    origin,
    port,
    dataDir,
    log: () => log,
    /** Ends the process and keeps its data, for a restart on the same port and directory. */
    halt: () => stopProcess(child),
    async stop() {
      await stopProcess(child);
      if (!sameData) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** A token of `handle` through the service's development sign-in. */
export async function devToken(origin, handle) {
  const answer = await fetch(`${origin}/api/auth/dev`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ handle, redirect: 'http://127.0.0.1:9/callback' }),
    redirect: 'manual',
  });
  return new URL(answer.headers.get('location')).searchParams.get('token');
}

/**
 * Makes `script` the default handler of web addresses for a HOME (a desktop entry plus mimeapps.list),
 * so the app's opener launches it the way it would launch a browser.
 */
export function installDefaultBrowser(home, script) {
  const applications = join(home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, 'kinlet-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kinlet-test-browser.desktop\n' +
      'x-scheme-handler/https=kinlet-test-browser.desktop\n',
  );
}

/**
 * Saves the app's window as `<name>.png` under KINLET_SCREENSHOTS, when that is set, once every
 * animation that ends has ended (cards fade in; pulsing dots never end). A still page gives the engine
 * no frame to take the screenshot from (it waits forever): a faint animation makes one.
 */
export async function saveScreenshot(app, name) {
  const dir = process.env.KINLET_SCREENSHOTS;
  if (!dir) return;
  await app.session.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ending = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    Promise.all(ending.map((a) => a.finished)).then(() => done(), () => done());`);
  await app.session.executeScript("document.body.animate([{ opacity: 1 }, { opacity: 0.99 }, { opacity: 1 }], { duration: 1500 })");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.takeScreenshot(), 'base64'));
}

/**
 * The app signed in as `handle` (a stored sign-in from `tokenOrigin`'s development sign-in, in a fresh
 * HOME) against `serviceOrigin`, on the session bus `bus`; ready to drive. Its HOME goes with it.
 */
export async function startSignedInApp({ display, bus, serviceOrigin, tokenOrigin = serviceOrigin, handle, prepareHome }) {
  const home = tempHome();
  prepareHome?.(home);
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(tokenOrigin, handle), handle }));
  const env = { HOME: home, QUARN_SERVICE_ORIGIN: serviceOrigin, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
  const app = await startApp({ display, env, removeHome: true });
  await app.waitReady().catch(async (error) => {
    await app.stop();
    throw error;
  });
  return app;
}
