// The window as a desktop app: one instance per user (a second launch brings the first window forward
// and ends with 0), Esc and Ctrl+W hide, Ctrl+Q quits, no Back/Forward/Reload context menu, and the
// window's place survives hiding and a restart; the first close says in a notification that the app
// stays in the tray. Each app has its own session bus; the window is found, moved and clicked with
// xdotool, and menus are seen as new windows on the X server.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_BINARY, startApp, startXvfb, stopProcess, tempHome, waitFor } from './harness.mjs';
import { startDesktop, startSessionBus } from './session-bus.mjs';

const TITLE = '^Quarn Kinlet$';

function xdotool(display, ...args) {
  const run = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : '';
}

const windows = (display) => xdotool(display, 'search', '--name', TITLE).split('\n').filter(Boolean);

function position(display, id) {
  const geometry = xdotool(display, 'getwindowgeometry', id);
  const match = /Position: (-?\d+),(-?\d+)/.exec(geometry);
  return match ? [Number(match[1]), Number(match[2])] : null;
}

const visibility = (app) => app.session.executeScript('return document.visibilityState');

/**
 * The top-level X windows mapped inside the screen now, as {id, height}: a context menu is one of them
 * (GTK also maps a small grab window off screen, left out here).
 */
function viewableWindows(display) {
  const env = { ...process.env, DISPLAY: display };
  const tree = spawnSync('xwininfo', ['-root', '-children'], { env, encoding: 'utf8' }).stdout;
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+).*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm)]
    .filter((m) => Number(m[4]) >= 0 && Number(m[5]) >= 0)
    .map((m) => ({ id: m[1], height: Number(m[3]) }))
    .filter(({ id }) => /Map State: IsViewable/.test(spawnSync('xwininfo', ['-id', id], { env, encoding: 'utf8' }).stdout));
}

function rightClick(display, x, y) {
  const [id] = windows(display);
  xdotool(display, 'mousemove', '--window', id, '--sync', String(x), String(y));
  xdotool(display, 'click', '3');
}

// Real key presses through the X server (the driver's own keys go straight to the page and would
// never meet the window's shortcuts).
function press(display, keys) {
  const [id] = windows(display);
  xdotool(display, 'windowfocus', '--sync', id);
  xdotool(display, 'key', '--clearmodifiers', keys);
}

/** Runs the program as a user would, in the same session as `app`; answers its exit status and output. */
function launchAgain(env, args = []) {
  return new Promise((done) => {
    const child = spawn(APP_BINARY, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', (chunk) => (log += chunk));
    const timer = setTimeout(() => void stopProcess(child), 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      done({ code, log });
    });
  });
}

describe('the window of a desktop app', () => {
  let xvfb;
  let bus;
  let desktop;
  let home;
  let env;
  let app;
  before(async () => {
    [xvfb, bus] = await Promise.all([startXvfb(), startSessionBus()]);
    desktop = await startDesktop(bus.address);
    home = tempHome();
    env = {
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_CONFIG_HOME: join(home, '.config'),
      DISPLAY: xvfb.display,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      NO_AT_BRIDGE: '1',
    };
    app = await startApp({ display: xvfb.display, env });
    await app.waitReady();
    await waitFor(() => windows(xvfb.display).length === 1, 'the window to be mapped');
  });
  after(async () => {
    await app?.stop();
    desktop?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("draws without OpenGL in its own process: no GL driver is loaded there, while the page is drawn", () => {
    const [id] = windows(xvfb.display);
    const pid = xdotool(xvfb.display, 'getwindowpid', id);
    assert.match(pid, /^\d+$/, 'the window names its process');
    const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    const drivers = [...new Set(maps.match(/\S*(?:_dri\.so|libEGL_mesa|libGLX_mesa|libLLVM)\S*/g) ?? [])];
    assert.deepEqual(drivers, [], 'GL drivers in the window process');
  });

  it('hides on Esc and comes back where it was when the app is launched again, which then ends with 0', async () => {
    const [id] = windows(xvfb.display);
    xdotool(xvfb.display, 'windowmove', '--sync', id, '210', '140');
    await waitFor(() => String(position(xvfb.display, id)) === '210,140', 'the window to move');

    press(xvfb.display, 'Escape');
    await waitFor(async () => (await visibility(app)) === 'hidden', 'Esc to hide the window');
    await waitFor(() => desktop.shown.length === 1, 'the notification of the first close');
    assert.equal(desktop.shown[0].summary, 'Quarn Kinlet is still running');
    assert.match(desktop.shown[0].body, /tray.*Ctrl\+Q/);

    const second = await launchAgain(env);
    assert.equal(second.code, 0, second.log);
    assert.match(second.log, /already running/);
    await waitFor(async () => (await visibility(app)) === 'visible', 'the first window to come forward');
    assert.deepEqual(windows(xvfb.display), [id], 'one window, the first one');
    assert.deepEqual(position(xvfb.display, id), [210, 140]);
    const saved = JSON.parse(readFileSync(join(home, '.local/share/com.quarn.kinlet/window.json'), 'utf8'));
    assert.deepEqual([saved.x, saved.y], [210, 140]);
  });

  it('hides on Ctrl+W too, while Ctrl+A outside a field selects nothing', async () => {
    press(xvfb.display, 'ctrl+a');
    assert.equal(await app.session.executeScript('return String(getSelection())'), '');
    press(xvfb.display, 'ctrl+w');
    await waitFor(async () => (await visibility(app)) === 'hidden', 'Ctrl+W to hide the window');
    assert.equal((await launchAgain(env)).code, 0);
    await waitFor(async () => (await visibility(app)) === 'visible', 'the window to come back');
    assert.equal(desktop.shown.length, 1, 'the tray hint is given once');
  });

  it('shows and hides the running window with --toggle, the command a desktop binds to a key', async () => {
    assert.equal(await visibility(app), 'visible');
    const hiding = await launchAgain(env, ['--toggle']);
    assert.equal(hiding.code, 0, hiding.log);
    assert.match(hiding.log, /already running; its window was shown or hidden/);
    await waitFor(async () => (await visibility(app)) === 'hidden', '--toggle to hide the window');
    assert.equal((await launchAgain(env, ['--toggle'])).code, 0);
    await waitFor(async () => (await visibility(app)) === 'visible', '--toggle to show it again');
    assert.equal(windows(xvfb.display).length, 1, 'still the one window');
  });

  it('has no Back/Forward/Reload menu: a right click shows nothing, and only selected text gets a menu', async () => {
    await app.session.executeScript(`
      window.__contextMenus = 0;
      addEventListener('contextmenu', () => window.__contextMenus++);
      getSelection().removeAllRanges();`);
    const before = new Set(viewableWindows(xvfb.display).map((w) => w.id));
    rightClick(xvfb.display, 20, 20);
    await waitFor(async () => (await app.session.executeScript('return window.__contextMenus')) === 1, 'the first right click');
    // A second right click, on selected text: had the first one opened a menu, that menu would have
    // taken this click (and closed), and the page would not see it.
    const where = await app.session.executeScript(`
      const tagline = [...document.querySelectorAll('[data-testid="sign-in-screen"] div')].find((d) => d.textContent.startsWith('Build together'));
      getSelection().selectAllChildren(tagline);
      const r = tagline.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
    rightClick(xvfb.display, where[0], where[1]);
    const menus = await waitFor(() => {
      const shown = viewableWindows(xvfb.display).filter((w) => !before.has(w.id));
      return shown.length > 0 && shown;
    }, 'the menu of the selected text');
    xdotool(xvfb.display, 'key', 'Escape');
    await waitFor(() => viewableWindows(xvfb.display).every((w) => before.has(w.id)), 'the menu to close');
    assert.equal(menus.length, 1);
    // One item (Copy) is about 30 px high; the engine's own menu had Back, Forward, Stop and Reload.
    assert.ok(menus[0].height < 50, `a menu ${menus[0].height} px high`);
    assert.equal(await app.session.executeScript('return window.__contextMenus'), 2);
    assert.equal(await visibility(app), 'visible', 'Escape closed the menu, not the window');
  });

  it('quits on Ctrl+Q and opens at the same place on the next start', async () => {
    press(xvfb.display, 'ctrl+q');
    await waitFor(() => windows(xvfb.display).length === 0, 'Ctrl+Q to end the app');
    await app.stop();
    app = await startApp({ display: xvfb.display, env });
    await app.waitReady();
    const [id] = await waitFor(() => windows(xvfb.display).length === 1 && windows(xvfb.display), 'the new window');
    await waitFor(() => String(position(xvfb.display, id)) === '210,140', 'the window at its saved place');
  });
});
