// Screen sharing in a call between two real apps through the real service, on one X display: Ann
// shares a window of code lines through the app's picker, Ben's app shows it in a viewer window of
// its own, and OCR reads the code back from that window. Stop sharing closes Ben's viewer; closing
// the shared window ends the share on both sides while the call goes on; a share again shows the
// window as it is now and follows it as it grows; nothing is captured before
// the user picks what to share. Then the same with Chromium running the interface on its own WebRTC
// and its own screen capture, both ways. Runs inside the call tests' network namespace (66-calls.sh).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startPulse } from '../rtc/harness.mjs';
import { byTest, click, count, pair, QUIET_STUN, startBrowserCaller, startCaller, text } from './call-people.mjs';
import { saveScreenshot, startService, startXvfb, stopAll, waitFor } from './harness.mjs';
import { grabWindow, readImageText, readWindowText, SHARED_LINES, showShareTarget, windowIds, wordsMatched, x11Connections } from './screen-share.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANN = 'share-ann';
const BEN = 'share-ben';
const TARGET = 'kinlet-share-target';
const VIEWER = `@${ANN} is sharing their screen`;
const GROWN_LINES = ['let grown = resize(window, 900, 100);', '    assert_eq!(grown.width, 900);'];

const sourceButton = (id) => `${byTest('share-source')}[data-source-id="${id}"]`;

/** Share screen, then the source `id` once the picker lists it. */
async function pickShareSource(app, id) {
  await click(app, byTest('share-screen'));
  await waitFor(async () => (await count(app, sourceButton(id))) === 1, `${id} in the picker`);
  await click(app, sourceButton(id));
}

const appPid = (app) => app.processes().find((process) => process.name === 'quarn-kinlet')?.pid;

describe('screen sharing between two apps', () => {
  let xvfb;
  let bus;
  let pulse;
  let service;
  let ann;
  let ben;
  let target;
  before(async () => {
    [xvfb, bus, pulse] = await Promise.all([startXvfb(), startSessionBus(), startPulse()]);
    service = await startService(['--stun', QUIET_STUN]);
    ann = await startCaller(xvfb, bus, service, pulse, ANN, 'app_out', { speechModel: false });
    ben = await startCaller(xvfb, bus, service, pulse, BEN, 'app2_out', { speechModel: false });
    target = await showShareTarget(xvfb.display, TARGET);
  });
  after(() => stopAll(target, ann, ben, service, pulse, bus, xvfb));

  it('shares a window through the picker, shows it readable in the other side’s viewer, and ends cleanly', async () => {
    // What both sides said, for a failure to be understood.
    const explain = async (error) => {
      const said = (app) => app.driverLog().split('\n').filter((line) => /\[Rtc\]|ERROR/.test(line)).join('\n');
      const viewers = windowIds(xvfb.display, `^${VIEWER}$`);
      if (viewers[0]) grabWindow(xvfb.display, viewers[0], '/tmp/kin/v.png');
      const page = (app) => app.session.executeScript('return document.body.innerText.slice(0, 400)');
      throw new Error(`${error.message}\nviewers: ${viewers} ben: ${await page(ben)}\nann: ${await page(ann)}\nAnn: ${await text(ann, byTest('share-notice'))}\n${said(ann)}\nBen:\n${said(ben)}`);
    };
    await pair(ben, BEN, ann, ANN);
    await click(ann, byTest('paired-call'));
    await waitFor(async () => (await count(ben, byTest('incoming-answer'))) === 1, 'the banner on Ben’s app', 15000);
    await click(ben, byTest('incoming-answer'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN}`, 'Ann connected', 20000);
    await waitFor(async () => (await text(ben, byTest('call-status'))) === `@${ANN}`, 'Ben connected', 20000);

    // Nothing is captured until Ann picks what to share: opening the picker only lists.
    const pid = appPid(ann);
    const before = x11Connections(pid, xvfb.display);
    assert.ok(before >= 1, 'the app’s own connection is seen');
    await click(ann, byTest('share-screen'));
    await waitFor(async () => (await count(ann, byTest('share-source'))) >= 2, 'the picker listing the screen and windows');
    const titles = await ann.session.executeScript(`return [...document.querySelectorAll('[data-testid="share-source"]')].map((b) => b.textContent)`);
    assert.ok(titles[0].startsWith('Entire screen'), titles.join(' | '));
    assert.ok(titles.some((title) => title.startsWith(TARGET)), titles.join(' | '));
    // Ben's app is another program on this display; Ann's own window is not offered to her.
    assert.equal(titles.filter((title) => title.startsWith('Quarn Kinlet')).length, 1, titles.join(' | '));
    await saveScreenshot(ann, 'share-picker');
    assert.equal(x11Connections(pid, xvfb.display), before, 'listing captured nothing');

    const targetId = windowIds(xvfb.display, `^${TARGET}$`)[0];
    await click(ann, sourceButton(`window:${targetId}`));
    await waitFor(async () => (await text(ann, byTest('share-local'))) !== null, 'Ann sharing').catch(explain);
    assert.equal(x11Connections(pid, xvfb.display), before + 1, 'the capture has its own connection while sharing');
    await waitFor(async () => (await text(ben, byTest('share-remote')))?.startsWith(VIEWER), 'Ben told Ann shares', 10000);

    // Ben's viewer opens by itself, and the code in it reads back.
    const viewer = await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`)[0], 'the viewer window on Ben’s side', 10000);
    // Waits until OCR reads every word of `lines` in the viewer window `id`.
    const readBack = async (id, lines, what) => {
      let last = '';
      await waitFor(
        () => {
          last = readWindowText(xvfb.display, id);
          const { matched, of } = wordsMatched(last, lines);
          return matched === of;
        },
        what,
        30000,
      ).catch((error) => explain(new Error(`${error.message}; OCR read:\n${last}`)));
    };
    await readBack(viewer, SHARED_LINES, 'the shared code read back from the viewer');
    await saveScreenshot(ann, 'share-sharing');
    await saveScreenshot(ben, 'share-watching');
    if (process.env.KINLET_SCREENSHOTS) grabWindow(xvfb.display, viewer, join(process.env.KINLET_SCREENSHOTS, 'share-viewer.png'));

    // Stop sharing closes the viewer on the other side; the call goes on.
    await click(ann, byTest('share-stop'));
    await waitFor(async () => (await count(ben, byTest('share-remote'))) === 0, 'Ben told the share ended', 10000);
    await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`).length === 0, 'the viewer closed');
    await waitFor(() => x11Connections(pid, xvfb.display) === before, 'the capture let go');
    assert.equal(await text(ben, byTest('call-status')), `@${ANN}`);

    // Closing the shared window ends the share on both sides, with the reason on the sharer's.
    await pickShareSource(ann, `window:${targetId}`);
    await waitFor(async () => (await count(ben, byTest('share-remote'))) === 1, 'Ben told Ann shares again', 10000);
    // The share again shows what the window shows now, and follows the window as it grows.
    const again = await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`)[0], 'the viewer open again', 10000);
    // (Still all on the screen and clear of other windows: window capture reads the screen.)
    spawnSync('xdotool', ['windowsize', targetId, '900', '100'], { env: { ...process.env, DISPLAY: xvfb.display } });
    await target.show(GROWN_LINES);
    await readBack(again, GROWN_LINES, 'the grown window’s new lines read back from the viewer');
    assert.equal(await count(ann, byTest('share-local')), 1, 'the share goes on');
    await target.stop();
    await waitFor(async () => (await text(ann, byTest('share-notice'))) === 'The shared window was closed.', 'Ann told why the share ended', 10000).catch(explain);
    await waitFor(async () => (await count(ben, byTest('share-remote'))) === 0, 'Ben told the share ended', 10000);
    await waitFor(() => windowIds(xvfb.display, `^${VIEWER}$`).length === 0, 'the viewer closed');
    assert.equal(await text(ann, byTest('call-status')), `@${BEN}`);
    assert.equal(await text(ben, byTest('call-status')), `@${ANN}`);

    await click(ben, byTest('call-end'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${BEN} hung up`, 'Ann’s call to end', 20000);
  });
});

describe('screen sharing between the app and a browser running the same interface', () => {
  const CARL = 'share-carl';
  let xvfb;
  let bus;
  let pulse;
  let service;
  let ann;
  let ui;
  let chromium;
  let target;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'kinlet-share-browser-'));
    [xvfb, bus, pulse] = await Promise.all([startXvfb(), startSessionBus(), startPulse()]);
    service = await startService(['--stun', QUIET_STUN]);
    ann = await startCaller(xvfb, bus, service, pulse, ANN, 'app_out', { speechModel: false });
    // Chromium shares the whole screen without its dialog only when told which source to pick; it
    // stands beside the window of code, not over it (capturing a window reads the screen where it is).
    ({ ui, chromium } = await startBrowserCaller(service, pulse, CARL, scratch, {
      display: xvfb.display,
      extraArgs: ['--auto-select-desktop-capture-source=Entire screen', '--window-position=660,0'],
    }));
    target = await showShareTarget(xvfb.display, TARGET);
  });
  after(async () => {
    try {
      await stopAll(target, chromium, ui, ann, service, pulse, bus, xvfb);
    } finally {
      if (scratch) rmSync(scratch, { recursive: true, force: true });
    }
  });

  it('the app’s window reads back in the browser, and the browser’s shared picture in the app’s viewer', async () => {
    await pair(ann, ANN, chromium, CARL);
    await click(chromium, byTest('paired-call'));
    await waitFor(async () => (await count(ann, byTest('incoming-answer'))) === 1, 'the banner in the app', 15000);
    await click(ann, byTest('incoming-answer'));
    await waitFor(async () => (await text(ann, byTest('call-status'))) === `@${CARL}`, 'the app connected', 20000);
    await waitFor(async () => (await text(chromium, byTest('call-status'))) === `@${ANN}`, 'the browser connected', 20000);

    // The app shares the window of code; the browser shows it over its page.
    const targetId = windowIds(xvfb.display, `^${TARGET}$`)[0];
    await pickShareSource(ann, `window:${targetId}`);
    await waitFor(async () => (await count(chromium, byTest('screen-viewer-video'))) === 1, 'the viewer in the browser', 10000);
    let last = '';
    await waitFor(
      async () => {
        const shot = join(scratch, 'browser.png');
        writeFileSync(shot, Buffer.from(await chromium.session.takeScreenshot(), 'base64'));
        last = readImageText(shot, scratch);
        const { matched, of } = wordsMatched(last, SHARED_LINES);
        return matched === of;
      },
      'the app’s shared code read back in the browser',
      30000,
    ).catch((error) => {
      throw new Error(`${error.message}; OCR read:\n${last}`);
    });
    await saveScreenshot(chromium, 'share-browser-viewer');
    await click(ann, byTest('share-stop'));
    await waitFor(async () => (await count(chromium, byTest('screen-viewer'))) === 0, 'the browser’s viewer closed', 10000);

    // The browser shares with its own capture. With its fake devices (what this machine has for a
    // camera) Chromium's screen capture is a made-up picture with a running clock: the clock's digits
    // read back in the app's viewer. (Chromium cannot capture the Xvfb screen itself here: "Could not
    // start video source".)
    await click(chromium, byTest('share-screen'));
    await waitFor(async () => (await count(chromium, byTest('share-local'))) === 1, 'the browser sharing', 10000).catch(async (error) => {
      throw new Error(`${error.message}; the browser says: ${await text(chromium, byTest('share-notice'))}`);
    });
    const viewerTitle = `@${CARL} is sharing their screen`;
    const viewer = await waitFor(() => windowIds(xvfb.display, `^${viewerTitle}$`)[0], 'the viewer window in the app', 10000);
    await waitFor(
      () => {
        last = readWindowText(xvfb.display, viewer);
        return /\d\d:\d\d:\d{3} \d+/.test(last);
      },
      'the browser’s shared clock read back in the app’s viewer',
      30000,
    ).catch((error) => {
      grabWindow(xvfb.display, viewer, join(tmpdir(), 'kinlet-share-browser-viewer.png'));
      throw new Error(`${error.message}; OCR read:\n${last}`);
    });
    await click(chromium, byTest('share-stop'));
    await waitFor(() => windowIds(xvfb.display, `^${viewerTitle}$`).length === 0, 'the app’s viewer closed', 10000);
    assert.equal(await text(ann, byTest('call-status')), `@${CARL}`);
  });
});
