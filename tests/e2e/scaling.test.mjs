// The app on other displays and for other eyes, against the real service with simulated builders. On
// a 2× display (GDK_SCALE=2) the page draws at device pixel ratio 2 in a window of its usual logical
// size, twice as many pixels, and the window and tray icons are large enough not to be blown up.
// With larger text (GDK_DPI_SCALE=1.5; a desktop's settings daemon sets the same font resolution from
// GNOME's text scaling or Xft.dpi) WebKitGTK zooms the page, and the window grows with it: the page
// keeps the layout width it has at 1× and nothing runs off its side. With animations turned off in GTK
// (gtk-enable-animations=false, which WebKitGTK gives the page as prefers-reduced-motion) nothing
// pulses. Larger text chosen while the app runs reaches it as an XSETTINGS change of the font
// resolution (Xft/DPI): the window then grows or shrinks by the new factor as if it had opened with it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { byTest, click, count } from './call-people.mjs';
import { devToken, saveScreenshot, startApp, startService, startXvfb, stopAll, stopProcess, tempHome, waitFor } from './harness.mjs';

// The window's configured size, in the page's pixels.
const LAYOUT = { width: 300, height: 500 };

let xvfb;
let service;
before(async () => {
  [xvfb, service] = await Promise.all([startXvfb(), startService(['--demo', '12'])]);
});
after(() => stopAll(service, xvfb));

let users = 0;

/**
 * Runs `use` with the app signed in as a new user in a fresh HOME (`gtkSettings`: its GTK
 * settings.ini, `env` added to its environment) once it shows builders; stops the app after it.
 */
async function withRosterApp({ env = {}, gtkSettings }, use) {
  const home = tempHome();
  const handle = `scale-me-${(users += 1)}`;
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
  if (gtkSettings) {
    mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
    writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), gtkSettings);
  }
  const app = await startApp({ display: xvfb.display, env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, NO_AT_BRIDGE: '1', ...env }, removeHome: true });
  try {
    await app.waitReady();
    await waitFor(async () => (await count(app, '[data-testid="roster-row"][data-status="active"]')) >= 3, 'online builders', 20000);
    await use(app);
  } finally {
    await app.stop();
  }
}

function xdotool(display, ...args) {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).stdout.trim();
}

const windowId = (display) => xdotool(display, 'search', '--name', '^Quarn Kinlet$').split('\n')[0];

/** The app's window on the X server as it is drawn: its size in device pixels. */
function windowPixels(display) {
  const info = spawnSync('xwininfo', ['-id', windowId(display)], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).stdout;
  return { width: Number(/Width: (\d+)/.exec(info)?.[1]), height: Number(/Height: (\d+)/.exec(info)?.[1]) };
}

/**
 * Clicks the middle of the element `css` with the X server's pointer, the page's pixels taken as
 * `zoom` window pixels each (the driver's own click misses a zoomed page's elements).
 */
async function pointerClick(app, display, css, zoom) {
  const { x, y, width, height } = await (await app.session.findElement({ css })).getRect();
  const at = (start, size) => String(Math.round((start + size / 2) * zoom));
  xdotool(display, 'mousemove', '--window', windowId(display), '--sync', at(x, width), at(y, height));
  xdotool(display, 'click', '1');
}

/** What the page measures of itself: its pixel ratio, layout size, and the elements past its right edge. */
const pageMeasures = (app) =>
  app.session.executeScript(`return {
    ratio: window.devicePixelRatio,
    width: window.innerWidth,
    height: window.innerHeight,
    pastRightEdge: [...document.querySelectorAll('body *')]
      .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5)
      .map((e) => e.dataset.testid ?? e.tagName),
  };`);

describe('the window on a 2× display and with larger text', () => {
  const cases = [
    { name: 'GDK_SCALE=2 draws at device pixel ratio 2 in twice the pixels', env: { GDK_SCALE: '2' }, ratio: 2, pixelsPerPage: 2, screen: 'roster-2x' },
    { name: 'GDK_DPI_SCALE=1.5 zooms the page and the window grows 1.5×', env: { GDK_DPI_SCALE: '1.5' }, ratio: 1, pixelsPerPage: 1.5, screen: 'roster-text-1.5x' },
    { name: 'both at once: 2× display and 1.5× text', env: { GDK_SCALE: '2', GDK_DPI_SCALE: '1.5' }, ratio: 2, pixelsPerPage: 3 },
  ];
  for (const { name, env, ratio, pixelsPerPage, screen } of cases) {
    it(name, async () => {
      await withRosterApp({ env }, async (app) => {
        const page = await pageMeasures(app);
        assert.equal(page.ratio, ratio, 'device pixel ratio');
        assert.deepEqual({ width: page.width, height: page.height }, LAYOUT, 'the page lays out at its usual size');
        assert.deepEqual(page.pastRightEdge, [], 'nothing runs past the right edge');
        assert.deepEqual(windowPixels(xvfb.display), { width: LAYOUT.width * pixelsPerPage, height: LAYOUT.height * pixelsPerPage });
        if (screen) await saveScreenshot(app, screen);
      });
    });
  }

  it('gives the window manager and the tray icons large enough for a 2× display', async () => {
    await withRosterApp({ env: { GDK_SCALE: '2' } }, async (app) => {
      // A 32-pixel icon is drawn from 64 pixels at 2×: the window offers that size, not only smaller.
      const wmIcons = spawnSync('xprop', ['-id', windowId(xvfb.display), '-notype', '_NET_WM_ICON'], { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' }).stdout;
      const offered = [...wmIcons.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => Number(m[1]));
      assert.ok(offered.includes(32) && offered.some((size) => size >= 64), `window icon sizes: ${offered}`);
      // The tray host reads the icon from the file the app writes; its width is in the PNG header.
      const trayPng = readFileSync(join(app.home, '.local/share/com.quarn.kinlet/icons/quarn-kinlet.png'));
      assert.ok(trayPng.readUInt32BE(16) >= 64, `tray icon width ${trayPng.readUInt32BE(16)}`);
    });
  });

  it('sizes the page asks for are its own pixels at 1.5× text: the compact strip and back', async () => {
    await withRosterApp({ env: { GDK_DPI_SCALE: '1.5' } }, async (app) => {
      await pointerClick(app, xvfb.display, byTest('compact'), 1.5);
      await waitFor(async () => (await pageMeasures(app)).width < 100, 'the compact strip');
      const strip = await pageMeasures(app);
      assert.equal(windowPixels(xvfb.display).width, Math.round(strip.width * 1.5));
      await pointerClick(app, xvfb.display, byTest('compact-expand'), 1.5);
      await waitFor(async () => (await pageMeasures(app)).width === LAYOUT.width, 'the roster at its width again');
      assert.equal(windowPixels(xvfb.display).width, LAYOUT.width * 1.5);
    });
  });
});

/**
 * The stand-in settings daemon (stand-in-xsettings.py) on `display`, publishing the integer XSETTINGS
 * `settings` ({name: value}); `set(name, value)` changes one while apps run.
 */
async function startXSettings(display, settings) {
  const script = fileURLToPath(new URL('./stand-in-xsettings.py', import.meta.url));
  const args = Object.entries(settings).map(([name, value]) => `${name}=${value}`);
  const child = spawn('/usr/bin/python3', [script, ...args], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
      lines.push(text.slice(0, end));
      text = text.slice(end + 1);
    }
    while (lines.length > 0 && waiters.length > 0) waiters.shift()(lines.shift());
  });
  const exited = new Promise((_, fail) => child.once('exit', (code) => fail(new Error(`the settings stand-in exited with ${code}`))));
  exited.catch(() => {});
  const nextLine = () => Promise.race([new Promise((done) => (lines.length > 0 ? done(lines.shift()) : waiters.push(done))), exited]);
  assert.equal(await nextLine(), 'ready');
  return {
    async set(name, value) {
      child.stdin.write(`${name} ${value}\n`);
      assert.equal(await nextLine(), 'ok');
    },
    stop: () => stopProcess(child),
  };
}

describe('larger text chosen while the app runs', () => {
  // Xft/DPI is the font resolution in 1/1024 dots per inch; 96 dpi is 1× text.
  const dpi = (zoom) => Math.round(96 * zoom * 1024);

  it('the window grows to 1.5× and shrinks back as Xft/DPI changes, the page keeping its layout', async () => {
    const xsettings = await startXSettings(xvfb.display, { 'Xft/DPI': dpi(1) });
    try {
      await withRosterApp({}, async (app) => {
        assert.deepEqual(windowPixels(xvfb.display), LAYOUT, 'the window at 1× text');
        for (const zoom of [1.5, 1.25, 1]) {
          await xsettings.set('Xft/DPI', dpi(zoom));
          const expected = { width: Math.round(LAYOUT.width * zoom), height: Math.round(LAYOUT.height * zoom) };
          await waitFor(() => JSON.stringify(windowPixels(xvfb.display)) === JSON.stringify(expected), `the window at ${zoom}× text`);
          // The page is zoomed by the same factor, so it lays out at its usual size again.
          await waitFor(async () => (await pageMeasures(app)).width === LAYOUT.width, `the page at its usual width at ${zoom}×`);
          const page = await pageMeasures(app);
          assert.deepEqual({ width: page.width, height: page.height }, LAYOUT, `the page's size at ${zoom}×`);
          assert.deepEqual(page.pastRightEdge, [], `nothing past the right edge at ${zoom}×`);
        }
      });
    } finally {
      await xsettings.stop();
    }
  });
});

describe('motion as the desktop asks', () => {
  const cases = [
    { name: 'by default the waiting pair request pulses', gtkSettings: undefined, reduced: false },
    { name: 'with gtk-enable-animations=false nothing pulses or fades', gtkSettings: '[Settings]\ngtk-enable-animations=false\n', reduced: true },
  ];
  for (const { name, gtkSettings, reduced } of cases) {
    it(name, async () => {
      await withRosterApp({ gtkSettings }, async (app) => {
        assert.equal(await app.session.executeScript("return matchMedia('(prefers-reduced-motion: reduce)').matches"), reduced);
        // Asking someone to pair shows the request waiting, its dot breathing.
        await click(app, `[data-testid="roster-row"][data-status="active"] ${byTest('row-pair')}`);
        await waitFor(async () => (await count(app, byTest('pair-asked'))) === 1, 'the request waiting');
        const { running, forever } = await app.session.executeScript(`const all = document.getAnimations();
          return { running: all.length, forever: all.filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length };`);
        if (reduced) assert.equal(running, 0, 'animations running');
        else assert.ok(forever > 0, 'the pulse runs when motion is allowed');
      });
    });
  }
});
