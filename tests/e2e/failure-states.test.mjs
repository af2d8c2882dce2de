// What the app says when something is wrong, in the real app against the real service: a sign-in the
// service no longer knows goes back to the sign-in screen saying so; without a default browser the
// sign-in address is shown with Copy; a stopped service shows "Reconnecting…" over a list whose dots
// turn grey, and the list comes back live with the service; a splash that waits on a service that
// never answers gives up with the reason; Sign out asks first; a narrow window keeps its header
// apart. Set KINLET_SCREENSHOTS to a directory to save each state (docs/screens holds them).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { devToken, freePort, saveScreenshot, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';

const GREEN = 'rgb(34, 197, 94)';
const GREY = 'rgb(85, 85, 85)';

const count = (app, css) => app.session.executeScript('return document.querySelectorAll(arguments[0]).length', css);
const text = (app, css) => app.session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
const click = async (app, testId) => (await app.session.findElement({ css: `[data-testid="${testId}"]` })).click();

/** The background colours of the presence dots of the online rows. */
const rowDots = (app) =>
  app.session.executeScript(
    `return [...document.querySelectorAll('[data-testid="roster-row"][data-status="active"] [data-testid="status-dot"]')]
       .map((d) => getComputedStyle(d).backgroundColor)`,
  );

/**
 * A data directory list like the system's but without any application entries, so no program is the
 * default handler of web addresses (the machine's Chromium would otherwise be).
 */
function shareWithoutApplications() {
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-e2e-share-'));
  for (const entry of readdirSync('/usr/share')) {
    if (entry !== 'applications') symlinkSync(join('/usr/share', entry), join(dir, entry));
  }
  return dir;
}

function signedInHome(token, handle) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token, handle }));
  return home;
}

describe('when something is wrong', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => stopAll(xvfb));

  describe('a sign-in the service does not know, on a machine without a default browser', () => {
    let service;
    let app;
    let home;
    let share;
    before(async () => {
      service = await startService();
      share = shareWithoutApplications();
      home = signedInHome('a-token-this-service-never-issued', 'e2e-ghost');
      app = await startApp({
        display: xvfb.display,
        env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, XDG_DATA_DIRS: share, NO_AT_BRIDGE: '1' },
      });
      await app.waitReady();
    });
    after(async () => {
      await app?.stop();
      await service?.stop();
      if (home) rmSync(home, { recursive: true, force: true });
      if (share) rmSync(share, { recursive: true, force: true });
    });

    it('goes back to the sign-in screen saying the sign-in expired, and forgets it', async () => {
      await waitFor(async () => (await count(app, '[data-testid="sign-in-expired"]')) === 1, 'the expired line', 20000);
      assert.equal(await text(app, '[data-testid="sign-in-expired"]'), 'Your sign-in has expired. Sign in again to continue.');
      assert.equal(existsSync(join(home, '.quarn/auth.json')), false, 'the dead sign-in is removed');
      await saveScreenshot(app, 'signin-expired');
    });

    it('shows the sign-in address with Copy when no browser can be opened', async () => {
      await click(app, 'sign-in-button');
      await waitFor(async () => (await count(app, '[data-testid="sign-in-unopened"]')) === 1, 'the unopened address', 15000);
      const address = await text(app, '[data-testid="sign-in-address"]');
      assert.ok(address.startsWith(`${service.origin}/api/auth/github?redirect=`), address);
      assert.equal(await text(app, '[data-testid="sign-in-button"]'), 'Waiting for sign-in...');
      await click(app, 'sign-in-copy');
      await waitFor(async () => (await text(app, '[data-testid="sign-in-copy"]')) !== 'Copy', 'the copy to answer');
      assert.equal(await text(app, '[data-testid="sign-in-copy"]'), 'Copied');
      await saveScreenshot(app, 'signin-no-browser');
    });
  });

  describe('the service stopped and started again', () => {
    let service;
    let app;
    let home;
    before(async () => {
      // Each demo builder is online at random (3 in 4): with twelve, fewer than two online is a
      // one-in-a-million start, where with four it was one in twenty.
      service = await startService(['--demo', '12']);
      home = signedInHome(await devToken(service.origin, 'e2e-builder-with-a-long-handle'), 'e2e-builder-with-a-long-handle');
      app = await startApp({ display: xvfb.display, env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, NO_AT_BRIDGE: '1' } });
      await app.waitReady();
      await waitFor(async () => (await rowDots(app)).length >= 2, 'builders online', 20000);
    });
    after(async () => {
      await app?.stop();
      await service?.stop();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    it('asks before signing out', async () => {
      await click(app, 'roster-title');
      await click(app, 'sign-out');
      assert.match(await text(app, '[data-testid="sign-out-question"]'), /^Sign out of @e2e-builder-with-a-long-handle\?/);
      await saveScreenshot(app, 'signout-confirm');
      await click(app, 'sign-out-cancel');
      assert.equal(await count(app, '[data-testid="roster-menu"]'), 0);
      assert.equal(existsSync(join(home, '.quarn/auth.json')), true, 'still signed in');
    });

    it('keeps the header apart and ends long names with an ellipsis in a narrow window', async () => {
      await app.invoke('shell:window.set_size', { width: 180, height: 500 });
      await waitFor(() => app.session.executeScript('return innerWidth === 180'), 'the narrow window');
      const layout = await app.session.executeScript(`
        const box = (id) => document.querySelector('[data-testid="' + id + '"]').getBoundingClientRect();
        const names = [...document.querySelectorAll('[data-testid="row-name"]')];
        return {
          title: box('roster-title').right,
          compact: box('compact').left,
          compactRight: box('compact').right,
          width: innerWidth,
          overflow: document.documentElement.scrollWidth > innerWidth,
          ellipsis: names.every((n) => getComputedStyle(n).textOverflow === 'ellipsis'),
        };`);
      assert.ok(layout.title < layout.compact, `title ends at ${layout.title}, compact starts at ${layout.compact}`);
      assert.ok(layout.compactRight <= layout.width, 'the compact toggle is inside the window');
      assert.equal(layout.overflow, false, 'nothing runs past the window');
      assert.equal(layout.ellipsis, true);
      await click(app, 'roster-title');
      const menu = await app.session.executeScript(
        "const m = document.querySelector('[data-testid=\"menu-handle\"]'); return { right: m.getBoundingClientRect().right, cut: m.scrollWidth > m.clientWidth }",
      );
      assert.ok(menu.right <= 180, `the menu ends at ${menu.right}`);
      assert.equal(menu.cut, true, 'the long handle is cut with an ellipsis');
      await saveScreenshot(app, 'roster-narrow');
      await click(app, 'roster-title');
      await app.invoke('shell:window.set_size', { width: 320, height: 500 });
    });

    it('says it is reconnecting over grey dots while the service is down, and is live again when it is back', async () => {
      assert.deepEqual(new Set(await rowDots(app)), new Set([GREEN]));
      await service.halt();
      await waitFor(async () => (await count(app, '[data-testid="reconnecting"]')) === 1, '"Reconnecting…"', 20000);
      assert.match(await text(app, '[data-testid="reconnecting-text"]'), /^Reconnecting… (next try in \d s|trying now)$/);
      const dots = await rowDots(app);
      assert.ok(dots.length >= 2);
      assert.deepEqual(new Set(dots), new Set([GREY]));
      await saveScreenshot(app, 'roster-reconnecting');

      const again = await startService(['--demo', '12'], { port: service.port, dataDir: service.dataDir });
      try {
        await waitFor(async () => (await count(app, '[data-testid="reconnecting"]')) === 0, 'the list to be live again', 20000);
        await waitFor(async () => {
          const live = await rowDots(app);
          return live.length > 0 && live.every((d) => d === GREEN);
        }, 'green dots again', 20000);
      } finally {
        await again.halt();
      }
    });
  });

  describe('a service that never answers', () => {
    let silent;
    let app;
    const sockets = new Set();
    before(async () => {
      // Accepts connections and never says a word.
      silent = createServer((socket) => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
      });
      const port = await freePort();
      await new Promise((done) => silent.listen(port, '127.0.0.1', done));
      app = await startApp({ display: xvfb.display, env: { QUARN_SERVICE_ORIGIN: `http://127.0.0.1:${port}`, NO_AT_BRIDGE: '1' } });
      await app.waitReady();
    });
    after(async () => {
      // Silence ends first: the app's requests then fail at once instead of holding its exit until
      // their time limit.
      for (const socket of sockets) socket.destroy();
      await new Promise((done) => (silent ? silent.close(done) : done()));
      await app?.stop();
    });

    it('gives up the splash after a few seconds with the reason, and leads on to the sign-in screen', async () => {
      // A remembered handle makes the start-up ask the service for a token.
      await app.session.executeScript("localStorage.setItem('kinlet_handle', 'e2e-waiting'); location.reload()");
      const started = Date.now();
      await waitFor(async () => (await count(app, '[data-testid="splash-stuck"]')) === 1, 'the splash to give up', 15000);
      const waited = Date.now() - started;
      assert.ok(waited < 10000, `gave up after ${waited} ms`);
      assert.match(await text(app, '[data-testid="splash-reason"]'), /^127\.0\.0\.1 did not answer within 5 s/);
      await saveScreenshot(app, 'splash-gave-up');
      await click(app, 'splash-sign-in');
      await waitFor(async () => (await count(app, '[data-testid="sign-in-screen"]')) === 1, 'the sign-in screen');
    });
  });
});
