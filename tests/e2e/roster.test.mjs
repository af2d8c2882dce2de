// The roster in the real app against the real service with simulated builders: moods and chips, an
// incoming message raising the unread count, the launcher badge and a notification whose click opens
// the conversation, and the search field with "/". Set KINLET_SCREENSHOTS to a directory to save the
// screens shown in the README.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { devToken, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';
import { startDesktop, startSessionBus } from './session-bus.mjs';

const ME = 'e2e-me';

/** The app of a signed-in user on its own session bus, against `service`. */
async function startSignedIn(xvfb, bus, service) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, ME), handle: ME }));
  return startApp({
    display: xvfb.display,
    env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' },
  });
}

const count = (app, css) => app.session.executeScript('return document.querySelectorAll(arguments[0]).length', css);
const text = (app, css) => app.session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);

async function screenshot(app, name) {
  const dir = process.env.KINLET_SCREENSHOTS;
  if (!dir) return;
  // Two animation frames so the last change is painted.
  await app.session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.takeScreenshot(), 'base64'));
}

describe('the roster with builders online', () => {
  let xvfb;
  let bus;
  let desktop;
  let service;
  let app;
  before(async () => {
    xvfb = await startXvfb();
    bus = await startSessionBus();
    desktop = await startDesktop(bus.address);
    service = await startService(['--demo', '12']);
    app = await startSignedIn(xvfb, bus, service);
    await app.waitReady();
  });
  after(async () => {
    await app?.stop();
    desktop?.stop();
    await service?.stop();
    await bus?.stop();
    await xvfb?.stop();
  });

  it('shows the builders with moods, chips and sections', async () => {
    await waitFor(async () => (await count(app, '[data-testid="roster-row"][data-status="active"]')) >= 3, 'online builders', 20000);
    assert.ok((await count(app, '[data-testid="row-chips"]')) >= 3, 'rich rows carry chips');
    assert.ok((await count(app, '[data-testid="row-mood"]')) >= 1, 'some builder has a mood');
    // Headings appear once there is more than one section; the simulated builders come and go.
    const sections = await count(app, '[data-testid="section-online"], [data-testid="section-away"], [data-testid="section-recent"]');
    const online = await text(app, '[data-testid="section-online"] [data-testid="section-heading"]');
    if (sections > 1) assert.match(online ?? '', /^Online · \d+$/);
    else assert.equal(online, null);
    assert.match((await text(app, '[data-testid="roster-banner"]')) ?? '', /\S/);
    await screenshot(app, 'roster-rich');
  });

  it('raises the unread count, the launcher badge and a notification that opens the conversation', async () => {
    // What is unread at start is a baseline: wait until the roster has taken it (its second update).
    await waitFor(() => desktop.badges.length >= 2, 'the roster to set the badge twice', 20000);
    assert.equal(desktop.badges.at(-1).count, 0);
    const friend = await devToken(service.origin, 'e2e-friend');
    const sent = await fetch(`${service.origin}/api/messages`, {
      method: 'POST',
      headers: { authorization: `Bearer ${friend}`, 'content-type': 'application/json' },
      body: JSON.stringify({ from: 'e2e-friend', to: ME, body: 'are you around for a review?' }),
    });
    assert.equal(sent.status < 300, true, await sent.text());

    await waitFor(async () => (await text(app, '[data-testid="unread-total"]')) === '1', 'the unread total', 20000);
    await waitFor(() => desktop.badges.some((b) => b.count === 1 && b.visible === true), 'the launcher badge to show 1');
    const note = await waitFor(() => desktop.shown.find((n) => n.summary === '@e2e-friend'), 'a notification');
    assert.equal(note.body, 'are you around for a review?');
    assert.equal(await text(app, '[data-testid="recent-row"][data-handle="e2e-friend"]') !== null, true);

    desktop.click(note.id);
    await waitFor(async () => (await count(app, '[data-testid="conversation"][data-with="e2e-friend"]')) === 1, 'the conversation to open');
    await (await app.session.findElement({ css: '[data-testid="back"]' })).click();
    await waitFor(async () => (await count(app, '[data-testid="roster"]')) === 1, 'the roster again');
  });

  it('jumps into the search field with "/" and filters the rows', async () => {
    const body = await app.session.findElement({ css: 'body' });
    await body.sendKeys('/');
    assert.equal(await app.session.executeScript('return document.activeElement.dataset.testid'), 'roster-search');
    assert.equal(await app.session.executeScript('return document.activeElement.value'), '');
    await app.session.switchTo().activeElement().then((field) => field.sendKeys('mira'));
    await waitFor(async () => {
      const handles = await app.session.executeScript(
        "return [...document.querySelectorAll('[data-testid=\"roster-row\"]')].map((r) => r.dataset.handle)",
      );
      return handles.length > 0 && handles.every((h) => h.startsWith('mira')) ? handles : null;
    }, 'the rows to narrow to the query');
    if (process.env.KINLET_SCREENSHOTS) {
      // A language query shows more of the search at work than a single name.
      await (await app.session.findElement({ css: '[data-testid="search-clear"]' })).click();
      await app.session.switchTo().activeElement().then((field) => field.sendKeys('typescript'));
      await waitFor(async () => (await count(app, '[data-testid="roster-row"]')) > 1, 'rows using TypeScript');
      await screenshot(app, 'roster-search');
    }
  });
});

describe('the roster with nobody around', () => {
  let xvfb;
  let bus;
  let service;
  let app;
  before(async () => {
    xvfb = await startXvfb();
    bus = await startSessionBus();
    service = await startService();
    app = await startSignedIn(xvfb, bus, service);
    await app.waitReady();
  });
  after(() => stopAll(app, service, bus, xvfb));

  it('welcomes the user with the invite address from the service', async () => {
    await waitFor(async () => (await count(app, '[data-testid="roster-empty"]')) === 1, 'the empty state', 20000);
    const address = await waitFor(async () => {
      const shown = await text(app, '[data-testid="invite-address"]');
      return shown && shown.includes('/invite/') ? shown : null;
    }, 'the invite address');
    assert.ok(!address.startsWith('http'), address);
    // A still page gives the engine no frame to take a screenshot from (it waits forever): take it while
    // the copy button fades back from "Copied!", which checks the button on the way.
    await (await app.session.findElement({ css: '[data-testid="empty-copy-invite"]' })).click();
    await waitFor(async () => (await text(app, '[data-testid="empty-copy-invite"]')) === 'Copy invite link', 'the button to read again', 5000);
    await screenshot(app, 'roster-empty');
  });
});
