// A real Wayland desktop with the screen sharing portal, for tests: a session bus, sway (headless,
// drawing in software), PipeWire with WirePlumber, xdg-desktop-portal-wlr and xdg-desktop-portal,
// each in its own process group and each as an unprivileged user (sway refuses to run as root; the
// portal reads its callers' /proc entries, so the apps it serves run as that user too), with a private
// HOME and XDG_RUNTIME_DIR. stop() ends every process it started.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import dbus from 'dbus-next';

import { awaitExit, waitFor } from './harness.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const GPU_STAND_IN = join(HERE, 'screencopy-gpu-stand-in.c');

// Everything a desktop on this machine needs, checked before a test starts one.
export const WAYLAND_DESKTOP_PROGRAMS = [
  'sway',
  'swaymsg',
  'dbus-daemon',
  'pipewire',
  'wireplumber',
  'pw-dump',
  '/usr/libexec/xdg-desktop-portal',
  '/usr/libexec/xdg-desktop-portal-wlr',
  'cc',
];

/** The programs of WAYLAND_DESKTOP_PROGRAMS (and `more`) that this machine lacks. */
export function missingPrograms(more = []) {
  return [...WAYLAND_DESKTOP_PROGRAMS, ...more].filter((program) => spawnSync('sh', ['-c', `command -v "${program}"`]).status !== 0);
}

// A session bus that starts no services: the desktop's parts are started here, one by one. Any user
// may connect (the test, as root, watches names on it); the socket sits in the private runtime dir.
const busConfig = (socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

const swayConfig = (width, height) => `output HEADLESS-1 resolution ${width}x${height} position 0 0
xwayland disable
default_border none
focus_follows_mouse no
`;

// Without `chooser` the portal backend shares the one output without asking; with it, the backend runs
// that command as the dialog where the user picks an output, and takes the name it prints (nothing:
// the user dismissed it).
const portalWlrConfig = (chooser) => `[screencast]
output_name=HEADLESS-1
${chooser ? `chooser_type=simple\nchooser_cmd=${chooser}` : 'chooser_type=none'}
`;

/** The user the desktop runs as: `nobody` when the test runs as root, else the test's own user. */
function desktopUser() {
  if (process.getuid() !== 0) return {};
  const id = (flag) => Number(spawnSync('id', [flag, 'nobody'], { encoding: 'utf8' }).stdout.trim());
  return { uid: id('-u'), gid: id('-g') };
}

/** Ends a process started in its own group, with everything in that group. */
async function stopGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    return; // already gone
  }
  const exited = new Promise((done) => child.once('exit', done));
  const deadline = new Promise((done) => setTimeout(done, 3000).unref());
  if ((await Promise.race([exited.then(() => true), deadline])) !== true) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // gone in between
    }
    await awaitExit([child.pid], 2000);
  }
}

/** Resolves with { code, stdout, stderr } once `child` (started with piped output) has exited. */
export function finished(child) {
  let stdout = '';
  let stderr = '';
  child.stdout?.on('data', (chunk) => (stdout += chunk));
  child.stderr?.on('data', (chunk) => (stderr += chunk));
  return new Promise((done) => child.once('close', (code, signal) => done({ code: code ?? signal, stdout, stderr })));
}

/**
 * Starts the desktop with one output of `width` × `height` (`chooser`: see portalWlrConfig). Answers
 * `env` (what a client of this desktop needs: its Wayland socket as a path, runtime dir, session bus,
 * …), `waylandDisplay`, `home` (a directory the desktop's user may write), `runAs(command, args,
 * options)` (a process as that user in that environment, in its own group, stopped with the desktop;
 * output piped), `stopPart(name)` and `stop()`.
 */
export async function startWaylandDesktop({ width = 1024, height = 768, chooser } = {}) {
  const user = desktopUser();
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-wayland-desktop-'));
  chmodSync(dir, 0o755);
  const runtime = join(dir, 'runtime');
  const home = join(dir, 'home');
  const logs = join(dir, 'logs');
  for (const path of [runtime, home, logs]) {
    mkdirSync(path, { mode: 0o700 });
    if (user.uid !== undefined && path !== logs) chownSync(path, user.uid, user.gid);
  }
  const busSocket = join(runtime, 'bus');
  const config = (name, text) => {
    writeFileSync(join(dir, name), text, { mode: 0o644 });
    return join(dir, name);
  };

  const baseEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CURRENT_DESKTOP: 'sway',
    XDG_SESSION_TYPE: 'wayland',
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${busSocket}`,
    SWAYSOCK: join(runtime, 'sway-ipc.sock'),
    // GTK programs on it: no accessibility bus here, no dconf.
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
  };
  const started = [];
  const parts = new Map();
  const run = (command, args, { env = {}, log, stdio } = {}) => {
    let output = 'pipe';
    if (log) output = openSync(join(logs, `${log}.log`), 'a');
    const child = spawn(command, args, {
      ...user,
      cwd: home,
      env: { ...baseEnv, ...env },
      detached: true,
      stdio: stdio ?? ['ignore', output, output],
    });
    if (log) closeSync(output);
    started.push(child);
    return child;
  };
  // A part of the desktop that must keep running: its exit fails the wait for it.
  const part = async (name, command, args, env, ready, what) => {
    const child = run(command, args, { env, log: name });
    const exited = new Promise((_, fail) =>
      child.once('exit', (code) => fail(new Error(`${name} exited with ${code} (log: ${join(logs, `${name}.log`)})`))),
    );
    exited.catch(() => {});
    await Promise.race([waitFor(ready, what, 20000, 100), exited]);
    parts.set(name, child);
  };
  const stop = async () => {
    for (const child of started.reverse()) await stopGroup(child);
    rmSync(dir, { recursive: true, force: true });
  };

  let bus;
  try {
    await part('dbus', 'dbus-daemon', [`--config-file=${config('bus.conf', busConfig(busSocket))}`, '--nofork'], {}, () => existsSync(busSocket), 'the session bus');
    bus = dbus.sessionBus({ busAddress: baseEnv.DBUS_SESSION_BUS_ADDRESS });
    const names = (await bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus')).getInterface('org.freedesktop.DBus');
    const owned = (name) => () => names.NameHasOwner(name);

    const swayEnv = { WLR_BACKENDS: 'headless', WLR_RENDERER: 'pixman', WLR_LIBINPUT_NO_DEVICES: '1', WLR_HEADLESS_OUTPUTS: '1' };
    const waylandSocket = () => readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name));
    await part('sway', 'sway', ['-c', config('sway.conf', swayConfig(width, height))], swayEnv, () => waylandSocket() && existsSync(baseEnv.SWAYSOCK), 'sway');
    baseEnv.WAYLAND_DISPLAY = join(runtime, waylandSocket());
    const outputReady = async () => {
      const answer = await finished(run('swaymsg', ['-r', '-t', 'get_outputs']));
      const output = JSON.parse(answer.stdout || '[]').find((o) => o.name === 'HEADLESS-1');
      return output?.current_mode?.width === width && output?.current_mode?.height === height;
    };
    await waitFor(outputReady, `sway's output at ${width}x${height}`, 10000, 100);

    await part('pipewire', 'pipewire', [], {}, () => existsSync(join(runtime, 'pipewire-0')), 'PipeWire');
    const wireplumberConnected = async () => {
      const answer = await finished(run('pw-dump', ['Client']));
      return JSON.parse(answer.stdout || '[]').some((o) => o.info?.props?.['application.name'] === 'WirePlumber');
    };
    await part('wireplumber', 'wireplumber', [], {}, wireplumberConnected, 'WirePlumber');

    const standIn = join(dir, 'screencopy-gpu-stand-in.so');
    const compiled = spawnSync('cc', ['-shared', '-fPIC', '-O2', '-Wall', '-Wextra', '-Werror', '-o', standIn, GPU_STAND_IN, '-ldl'], { encoding: 'utf8' });
    if (compiled.status !== 0) throw new Error(`compiling the GPU stand-in failed:\n${compiled.stderr}`);
    chmodSync(standIn, 0o755);
    await part(
      'portal-wlr',
      '/usr/libexec/xdg-desktop-portal-wlr',
      ['-l', 'DEBUG', '-c', config('xdpw.conf', portalWlrConfig(chooser))],
      { LD_PRELOAD: standIn },
      owned('org.freedesktop.impl.portal.desktop.wlr'),
      'the wlroots portal backend',
    );
    await part('portal', '/usr/libexec/xdg-desktop-portal', ['--replace'], {}, owned('org.freedesktop.portal.Desktop'), 'xdg-desktop-portal');
  } catch (error) {
    bus?.disconnect();
    await stop();
    throw error;
  }
  bus.disconnect();

  return {
    env: { ...baseEnv, GDK_BACKEND: 'wayland' },
    waylandDisplay: baseEnv.WAYLAND_DISPLAY,
    home,
    /** The user its parts run as ({ uid, gid }; empty when that is the test's own). */
    user,
    /** What one part of the desktop (see stopPart) has logged so far. */
    log: (name) => readFileSync(join(logs, `${name}.log`), 'utf8'),
    /** The titles of the windows sway shows now. */
    async windowTitles() {
      const answer = await finished(run('swaymsg', ['-r', '-t', 'get_tree']));
      const titles = [];
      const visit = (node) => {
        if (node.pid && node.visible) titles.push(node.name);
        for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) visit(child);
      };
      visit(JSON.parse(answer.stdout || '{}'));
      return titles;
    },
    runAs: (command, args, options = {}) => run(command, args, { ...options, env: { GDK_BACKEND: 'wayland', ...options.env } }),
    /** Ends one part of the desktop: dbus, sway, pipewire, wireplumber, portal-wlr or portal. */
    stopPart: (name) => stopGroup(parts.get(name)),
    stop,
  };
}
