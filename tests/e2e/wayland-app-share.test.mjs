// Screen sharing from the app on a real Wayland desktop: Ann's app draws on sway (GDK's Wayland
// backend) and shares through the desktop portal, whose cast PipeWire streams; Ben's app runs under
// Xvfb and shows her screen in its viewer window, where OCR reads back the code lines a window on her
// screen shows. Her page offers no picker (the desktop's own dialog picks; here it shares the one
// output without asking). Stop sharing closes Ben's viewer; the desktop ending the cast (its portal
// going away) ends the share with the reason on Ann's side, and the call goes on. Ann's app, like
// every part of the desktop, runs as the desktop's unprivileged user: the portal reads its callers'
// /proc entries. Runs inside the call tests' network namespace (13-e2e-wayland-share.sh).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { startPulse } from '../rtc/harness.mjs';
import { byTest, click, count, pair, QUIET_STUN, startCaller, text } from './call-people.mjs';
import { APP_BINARY, devToken, saveScreenshot, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';
import { readWindowText, SHARED_LINES, windowIds, wordsMatched } from './screen-share.mjs';
import { startSessionBus } from './session-bus.mjs';
import { missingPrograms, startWaylandDesktop } from './wayland-desktop.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ANN = 'wayshare-ann';
const BEN = 'wayshare-ben';
const TARGET = 'kinlet-wayland-share-target';
const VIEWER = `@${ANN} is sharing their screen`;
// The whole output is shared: at this size Ben's viewer shows it 1:1 on his 1280×800 screen, so the
// 12 px code reads as it does on Ann's.
const OUTPUT = { width: 1024, height: 768 };

/** `path` and everything under it owned by `user` (nothing to do when the test runs as that user). */
function chownTree(path, { uid, gid }) {
  if (uid === undefined) return;
  chownSync(path, uid, gid);
  if (!statSync(path).isDirectory()) return;
  for (const entry of readdirSync(path)) chownTree(join(path, entry), { uid, gid });
}

/**
 * Ann's app on the Wayland desktop, signed in as `handle`, as the desktop's user with a HOME of its
 * own, playing into the PulseAudio sink `sink` (the test's server, opened up for that user).
 */
async function startDesktopCaller(desktop, service, pulse, handle, sink) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
  chownTree(home, desktop.user);
  const env = {
    ...desktop.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
    QUARN_SERVICE_ORIGIN: service.origin,
    QUARN_RTC_CAMERA: 'none',
    QUARN_MODEL_URL: 'http://127.0.0.1:9/none.bin',
    PULSE_SINK: sink,
    ...pulse.env,
  };
  const app = await startApp({ display: `wayland:${desktop.waylandDisplay}`, env, user: desktop.user, removeHome: true });
  await app.waitReady().catch(async (error) => {
    await app.stop();
    throw error;
  });
  return app;
}

/** The test's PulseAudio server reachable by `user` too (it takes anyone who reaches its socket). */
function openPulseTo(pulse, user) {
  if (user.uid === undefined) return;
  const socket = pulse.server.replace(/^unix:/, '');
  // Its runtime dir and the private dir that holds it: searchable, not listable.
  for (const dir of [dirname(dirname(socket)), dirname(socket)]) chmodSync(dir, statSync(dir).mode | 0o011);
  chmodSync(socket, 0o777);
}

describe('screen sharing from the app on a Wayland desktop, through the portal and PipeWire', () => {
  let desktop;
  let xvfb;
  let bus;
  let pulse;
  let service;
  let ann;
  let ben;
  let target;
  before(async () => {
    assert.deepEqual(missingPrograms(['tesseract', 'xdotool']), [], 'the Wayland desktop programs (scripts/deps/test-wayland-share.apt)');
    assert.ok(existsSync(APP_BINARY), `${APP_BINARY} is built`);
    [desktop, xvfb, bus, pulse] = await Promise.all([startWaylandDesktop(OUTPUT), startXvfb(), startSessionBus(), startPulse()]);
    openPulseTo(pulse, desktop.user);
    service = await startService(['--stun', QUIET_STUN]);
    [ann, ben] = await Promise.all([
      startDesktopCaller(desktop, service, pulse, ANN, 'app_out'),
      startCaller(xvfb, bus, service, pulse, BEN, 'app2_out', { speechModel: false }),
    ]);
    // The window of code on Ann's screen, 12 px monospace, black on white.
    target = desktop.runAs('/usr/bin/python3', [join(HERE, 'share-target.py'), TARGET, ...SHARED_LINES]);
    await waitFor(async () => (await desktop.windowTitles()).includes(TARGET), 'the window of code on the Wayland desktop');
  });
  after(() => stopAll(ann, ben, service, pulse, bus, xvfb, desktop));

  it('shares the screen the desktop grants, readable in the other side’s viewer, and ends both ways', async () => {
    // What each side and the desktop said, for a failure to be understood.
    const explain = async (error) => {
      const said = (app) => app.driverLog().split('\n').filter((line) => /\[Rtc\]|ERROR|CRITICAL|portal/i.test(line)).join('\n');
      const notice = await text(ann, byTest('share-notice')).catch((gone) => `(page gone: ${gone.message})`);
      throw new Error(
        `${error.message}\nAnn's notice: ${notice}\nAnn:\n${said(ann)}\nBen:\n${said(ben)}\n` +
          `portal:\n${desktop.log('portal').slice(-3000)}\nportal-wlr:\n${desktop.log('portal-wlr').slice(-3000)}`,
      );
    };
    await pair(ben, BEN, ann, ANN);
    await click(ann, byTest('paired-call'));
    await waitFor(async () => (await count(ben, byTest('incoming-answer'))) === 1, 'the banner on Ben’s app', 15000);
    await click(ben, byTest('incoming-answer'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN}`, 'Ann connected', 20000).catch(explain);
    await waitFor(async () => (await text(ben, byTest('call-status'))) === `@${ANN}`, 'Ben connected', 20000).catch(explain);

    // Share screen goes straight to the desktop: the page never shows a picker of its own.
    await ann.session.executeScript(`window.__pickerShown = false;
      const seen = () => { if (document.querySelector('[data-testid="share-picker"], [data-testid="share-source"]')) window.__pickerShown = true; };
      new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });`);
    await click(ann, byTest('share-screen'));
    await waitFor(async () => (await count(ann, byTest('share-local'))) === 1, 'Ann sharing', 20000).catch(explain);
    assert.equal(await ann.session.executeScript('return window.__pickerShown'), false, 'no picker in the page');
    await waitFor(async () => (await text(ben, byTest('share-remote')))?.startsWith(VIEWER), 'Ben told Ann shares', 10000).catch(explain);

    // Ben's viewer opens by itself; at the output's size the code in it reads back.
    const viewer = await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`)[0], 'the viewer window on Ben’s side', 10000).catch(explain);
    let last = '';
    await waitFor(
      () => {
        // The viewer sizes itself to the first frame; this sets it to the frame's size once that is done.
        spawnSync('xdotool', ['windowsize', viewer, String(OUTPUT.width), String(OUTPUT.height)], { env: { ...process.env, DISPLAY: xvfb.display } });
        last = readWindowText(xvfb.display, viewer);
        const { matched, of } = wordsMatched(last, SHARED_LINES);
        return matched === of;
      },
      'the shared code read back from the viewer',
      30000,
      250,
    ).catch((error) => explain(new Error(`${error.message}; OCR read:\n${last}`)));
    await saveScreenshot(ann, 'wayland-share-sharing');
    await saveScreenshot(ben, 'wayland-share-watching');

    // Stop sharing closes the viewer on the other side; the call goes on.
    await click(ann, byTest('share-stop'));
    await waitFor(async () => (await count(ben, byTest('share-remote'))) === 0, 'Ben told the share ended', 10000);
    await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`).length === 0, 'the viewer closed');
    assert.equal(await text(ben, byTest('call-status')), `@${ANN}`);

    // The desktop ends the next cast (its portal goes away): Ann is told why, Ben's viewer closes.
    await click(ann, byTest('share-screen'));
    await waitFor(async () => (await count(ann, byTest('share-local'))) === 1, 'Ann sharing again', 20000).catch(explain);
    await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`).length === 1, 'the viewer open again', 10000).catch(explain);
    await desktop.stopPart('portal');
    await waitFor(async () => (await text(ann, byTest('share-notice'))) === 'Screen sharing was stopped from the desktop.', 'Ann told why the share ended', 10000).catch(explain);
    await waitFor(async () => (await count(ben, byTest('share-remote'))) === 0, 'Ben told the share ended', 10000);
    await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`).length === 0, 'the viewer closed');
    assert.equal(await text(ann, byTest('call-status')), `@${BEN}`);
    assert.equal(await text(ben, byTest('call-status')), `@${ANN}`);
    assert.equal(target.exitCode, null, 'the window of code still shown');

    await click(ben, byTest('call-end'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN} hung up`, 'Ann’s call to end', 20000);
  });
});
