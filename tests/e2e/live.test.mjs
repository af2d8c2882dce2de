// Pairing, live session sharing, guest messages, handoffs and watching with two real apps against the
// real service: each user clicks Pair, one follows the other's shared agent session (read from a
// fixture activity database) and writes into it, the sharer sees the guest message as a toast, accepts
// a handoff, goes live (the app sending that session into the room) and ends the broadcast while the
// other watches. Set KINLET_SCREENSHOTS to a
// directory to save each screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Key } from 'selenium-webdriver';

import { devToken, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const MAKE_ACTIVITY_DB = resolve(process.env.KINLET_MAKE_ACTIVITY_DB ?? '../../build/release/tests/context_extractor/fixture/kinlet_make_activity_db');
const ANN = 'e2e-ann';
const BEN = 'e2e-ben';

async function call(service, token, method, path, body) {
  const answer = await fetch(`${service.origin}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await answer.text();
  assert.ok(answer.ok, `${method} ${path}: ${answer.status} ${text}`);
  return text ? JSON.parse(text) : {};
}

/** A signed-in app of `handle`; `activity` gives it an agent history to share. */
async function startUser(xvfb, bus, service, handle, { activity = false } = {}) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
  if (activity) {
    mkdirSync(join(home, '.quarn-check'), { recursive: true });
    execFileSync(MAKE_ACTIVITY_DB, [join(home, '.quarn-check/quarn_check.db'), '300', '3']);
  }
  const app = await startApp({
    display: xvfb.display,
    env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' },
  });
  await app.waitReady();
  return app;
}

const count = (app, css) => app.session.executeScript('return document.querySelectorAll(arguments[0]).length', css);
const text = (app, css) => app.session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
const click = async (app, css) => (await app.session.findElement({ css })).click();

async function screenshot(app, name) {
  const dir = process.env.KINLET_SCREENSHOTS;
  if (!dir) return;
  // The engine takes a screenshot from its next frame, and a still page draws none: a faint animation
  // of the page keeps frames coming while the shot is taken.
  await app.session.executeScript("document.body.animate([{ opacity: 1 }, { opacity: 0.99 }, { opacity: 1 }], { duration: 1500 })");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.takeScreenshot(), 'base64'));
}

describe('two builders pair, share, hand over and watch', () => {
  let xvfb;
  let bus;
  let service;
  let ann;
  let ben;
  let annToken;
  before(async () => {
    xvfb = await startXvfb();
    bus = await startSessionBus();
    service = await startService();
    // Ann's agent handed her own session over to her earlier; the app lists it at start.
    annToken = await devToken(service.origin, ANN);
    await call(service, annToken, 'POST', '/api/session/handoff', {
      action: 'create',
      to: ANN,
      summary: 'Finish the retry logic',
      context: { summary: 'Finish the retry logic', stuck_point: 'flaky backoff test', files_touched: ['a.ts', 'b.ts', 'c.ts', 'd.ts', 'e.ts', 'f.ts', 'g.ts'] },
    });
    ann = await startUser(xvfb, bus, service, ANN, { activity: true });
    ben = await startUser(xvfb, bus, service, BEN);
  });
  after(() => stopAll(ann, ben, service, bus, xvfb));

  it('lists a pending handoff with Accept and Skip, and shows the accepted card', async () => {
    await waitFor(async () => (await count(ann, '[data-testid="handoff-row"]')) === 1, 'the handoff row', 20000);
    assert.match((await text(ann, '[data-testid="handoff-row"]')) ?? '', /^Handoff from @e2e-annFinish the retry logic/);
    await screenshot(ann, 'handoff-pending');
    await click(ann, '[data-testid="handoff-accept"]');
    await waitFor(async () => (await count(ann, '[data-testid="handoff-accepted"]')) === 1, 'the accepted card');
    assert.equal(await count(ann, '[data-testid="handoff-row"]'), 0);
    assert.equal(await text(ann, '[data-testid="handoff-stuck"]'), 'Stuck on: flaky backoff test');
    assert.equal(await text(ann, '[data-testid="handoff-files"]'), 'Files: a.ts, b.ts, c.ts, d.ts, e.ts +2 more');
    await screenshot(ann, 'handoff-accepted');
    await click(ann, '[data-testid="handoff-accepted"]');
    await waitFor(async () => (await count(ann, '[data-testid="handoff-accepted"]')) === 0, 'the card to go');
  });

  it('pairs when both click Pair, and the partner follows the shared session', async () => {
    const rowOf = (handle) => `[data-testid="roster-row"][data-handle="${handle}"]`;
    await waitFor(async () => (await count(ben, `${rowOf(ANN)} [data-testid="row-pair"]`)) === 1, 'Ann on Ben’s roster', 20000);
    await click(ben, `${rowOf(ANN)} [data-testid="row-pair"]`);
    await waitFor(async () => (await count(ann, `${rowOf(BEN)} [data-testid="row-pair"]`)) === 1, 'Ben on Ann’s roster', 20000);
    await click(ann, `${rowOf(BEN)} [data-testid="row-pair"]`);
    await waitFor(async () => (await count(ann, '[data-testid="paired-card"]')) === 1, 'Ann’s paired card');
    // Ben asked first: his app learns of the pair at its next pair read.
    await waitFor(async () => (await count(ben, '[data-testid="paired-card"]')) === 1, 'Ben’s paired card', 40000);

    await click(ben, '[data-testid="paired-session"]');
    await waitFor(async () => (await count(ben, '[data-testid="timeline-turn"]')) > 0, 'Ann’s turns on Ben’s screen', 20000);
    assert.equal(await text(ben, '[data-testid="peer-badge"]'), 'SESSION');
    const turns = await ben.session.executeScript("return [...document.querySelectorAll('[data-testid=\"timeline-turn\"]')].map((t) => t.textContent)");
    assert.ok(turns.some((t) => t.includes('Done: updated the handler')), JSON.stringify(turns));

    const input = await ben.session.findElement({ css: '[data-testid="session-input"]' });
    await input.sendKeys('check the retry jitter', Key.ENTER);
    await waitFor(
      async () => (await count(ben, '[data-testid="timeline-sent"]')) === 1 || (await text(ben, '[data-testid="session-error"]')),
      'the sent guest message',
    );
    assert.equal(await text(ben, '[data-testid="session-error"]'), null);
    await screenshot(ben, 'live-session');

    const toast = await waitFor(async () => text(ann, '[data-testid="guest-toast"]'), 'the guest toast on Ann’s app', 15000);
    assert.equal(toast, '@e2e-ben: check the retry jitter');
    await screenshot(ann, 'guest-toast');
    await click(ben, '[data-testid="back"]');
  });

  it('lets a peer watch a broadcast until it ends', async () => {
    // The partner has a card of their own; as a roster row Ann carries the Watch chip.
    await click(ben, '[data-testid="paired-end"]');
    await waitFor(async () => (await count(ben, '[data-testid="paired-card"]')) === 0, 'Ben to unpair');
    await click(ann, '[data-testid="roster-title"]');
    await click(ann, '[data-testid="menu-go-live"]');
    const { roomId } = await call(service, annToken, 'POST', '/api/watch', { action: 'start' });
    assert.ok(roomId);

    // Ben's roster learns of the room through the stream's live notice.
    await waitFor(async () => (await count(ben, '[data-testid="row-watch"]')) === 1, 'the Watch chip on Ann’s row', 20000);
    await click(ben, '[data-testid="row-watch"]');
    // Ann's app sends her agent session into the room as it happens, starting with its last turns (the
    // fixture's agent replies); whatever else goes into the room follows it.
    const session = await waitFor(async () => {
      const shown = await text(ben, '[data-testid="watch-text"]');
      return shown && shown.includes('Done: updated the handler') ? shown : null;
    }, 'Ann’s session in the room', 20000);
    await call(service, annToken, 'POST', '/api/watch', { action: 'chunk', roomId, content: '$ make test\n' });
    await call(service, annToken, 'POST', '/api/watch', { action: 'chunk', roomId, content: '42 passed\n' });
    await waitFor(async () => (await text(ben, '[data-testid="watch-text"]')) === `${session}$ make test\n42 passed\n`, 'the output on Ben’s screen');
    await waitFor(async () => (await text(ben, '[data-testid="watch-viewers"]')) === '👁1', 'one viewer');
    await screenshot(ben, 'watch');

    await click(ann, '[data-testid="roster-title"]');
    await click(ann, '[data-testid="menu-stop-live"]');
    await waitFor(async () => (await text(ben, '[data-testid="watch-ended"]')) === 'Stream ended', 'the end of the stream');
    assert.equal(await text(ben, '[data-testid="watch-text"]'), `${session}$ make test\n42 passed\n`);
  });
});
