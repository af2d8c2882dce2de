// The embedded page end to end: the command channel against the stored sign-in, navigation limits,
// and the no-display start.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_BINARY, startApp, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';

describe('the window app', () => {
  let xvfb;
  let app;
  before(async () => {
    xvfb = await startXvfb();
    app = await startApp({ display: xvfb.display });
    await app.waitReady();
  });
  after(() => stopAll(app, xvfb));

  it('serves the page from the embedded bundle', async () => {
    assert.match(await app.session.getCurrentUrl(), /^kinlet:\/\/app\/index\.html$/);
    const text = await app.session.executeScript('return document.body.innerText');
    assert.match(text, /Sign in with GitHub/);
    const info = await app.session.executeScript('return window.__KINLET__.info');
    assert.deepEqual(
      { name: info.name, version: info.version, identifier: info.identifier },
      { name: 'Quarn Kinlet', version: '0.5.9', identifier: 'com.quarn.kinlet' },
    );
    assert.equal(info.dataDir, join(app.home, '.local/share/com.quarn.kinlet'));
  });

  it('answers the stored sign-in and forgets it on logout', async () => {
    assert.deepEqual(await app.invoke('check_auth_status'), {
      ok: true,
      value: { authenticated: false, handle: null, token: null },
    });
    mkdirSync(join(app.home, '.quarn'), { recursive: true });
    const authFile = join(app.home, '.quarn/auth.json');
    writeFileSync(authFile, JSON.stringify({ token: 'tok-1', handle: 'bob' }));
    assert.deepEqual(await app.invoke('check_auth_status'), {
      ok: true,
      value: { authenticated: true, handle: 'bob', token: 'tok-1' },
    });
    assert.deepEqual(await app.invoke('logout'), { ok: true, value: null });
    assert.equal(existsSync(authFile), false);
    assert.ok(statSync(join(app.home, '.quarn')).isDirectory());
  });

  it('refuses unknown names and bad arguments before any command runs', async () => {
    const unknown = await app.invoke('Check_Auth_Status');
    assert.deepEqual(unknown, { ok: false, value: 'command Check_Auth_Status not found' });
    const negative = await app.invoke('set_dock_badge', { count: -1 });
    assert.equal(negative.ok, false);
    assert.match(negative.value, /count/);
    const failing = await app.invoke('stop_transcription');
    assert.deepEqual(failing, { ok: false, value: 'Transcription is not running' });
  });

  it('refuses the page moving or hiding the window but lets it resize', async () => {
    assert.deepEqual(await app.invoke('shell:window.set_size', { width: 320, height: 500 }), { ok: true, value: null });
    for (const op of ['hide', 'set_position']) {
      const refused = await app.invoke(`shell:window.${op}`, {});
      assert.equal(refused.ok, false, op);
    }
  });

  it('never leaves the bundle for an outside address', async () => {
    let requests = 0;
    const outside = createServer((_, res) => {
      requests += 1;
      res.end('<title>outside</title>');
    });
    await new Promise((r) => outside.listen(0, '127.0.0.1', r));
    const address = `http://127.0.0.1:${outside.address().port}/`;
    try {
      await app.session.executeScript('window.location.href = arguments[0];', address);
      await app.session.executeScript('window.open(arguments[0]);', address);
      // Nothing must happen, so watch for a bounded while: had the page gone, the bridge and the
      // bundle address would be gone too, and the outside server would have seen a request.
      const watchUntil = Date.now() + 1500;
      while (Date.now() < watchUntil) {
        assert.equal(requests, 0);
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal((await app.invoke('check_auth_status')).ok, true);
      assert.match(await app.session.getCurrentUrl(), /^kinlet:\/\/app\//);
      assert.equal(requests, 0);
    } finally {
      outside.close();
    }
  });

  // Last in this group: the driver's session belongs to the page that dies, so nothing can drive
  // the window after this; the new page's process and the app's log show what happened.
  it('starts the page again when its process dies, and says so', async () => {
    const pageProcess = () => app.processes().find((p) => p.name.startsWith('WebKitWebProces'));
    const first = pageProcess();
    assert.ok(first, `the page's process among ${JSON.stringify(app.processes())}`);
    process.kill(first.pid, 'SIGKILL');
    await waitFor(() => {
      const now = pageProcess();
      return now && now.pid !== first.pid ? now : null;
    }, 'a new process for the page');
    assert.match(app.driverLog(), /the page's process crashed; loading the page again/);
    assert.ok(app.processes().some((p) => p.name === 'quarn-kinlet'), 'the app runs on');
  });
});

describe('the process', () => {
  it('exits 101 with the message when there is no display', () => {
    const env = { ...process.env, HOME: tempHome() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(APP_BINARY, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 101);
    assert.match(run.stderr, /^error while running quarn kinlet: .+/m);
  });

  it('runs one command from the command line without a window', () => {
    const home = tempHome();
    const env = { ...process.env, HOME: home };
    delete env.DISPLAY;
    const fresh = spawnSync(APP_BINARY, ['--invoke', 'check_auth_status'], { env, encoding: 'utf8' });
    assert.equal(fresh.status, 0);
    assert.equal(fresh.stdout, '{"authenticated":false,"handle":null,"token":null}\n');
    const refused = spawnSync(APP_BINARY, ['--invoke', 'set_dock_badge', '{"count":1.5}'], { env, encoding: 'utf8' });
    assert.equal(refused.status, 1);
    assert.match(refused.stdout, /^".*count.*"\n$/);
  });
});

describe('local storage', () => {
  it('persists across restarts under the data directory', async () => {
    const xvfb = await startXvfb();
    const home = tempHome();
    try {
      const first = await startApp({ display: xvfb.display, env: { HOME: home } });
      try {
        await first.waitReady();
        await first.session.executeScript("localStorage.setItem('kinlet_handle', 'persisted-bob')");
      } finally {
        await first.stop();
      }
      assert.ok(existsSync(join(home, '.local/share/com.quarn.kinlet')));
      const second = await startApp({ display: xvfb.display, env: { HOME: home } });
      try {
        await second.waitReady();
        assert.equal(await second.session.executeScript("return localStorage.getItem('kinlet_handle')"), 'persisted-bob');
      } finally {
        await second.stop();
      }
    } finally {
      await xvfb.stop();
    }
  });
});
