// What a screen reader gets from the real app: its accessibility tree read over AT-SPI (as Orca reads
// it) on a private accessibility bus, under Xvfb, against the real service with simulated builders.
// Every control has a name made of words (not a lone symbol), a roster row reads as one sentence, and
// Tab moves through the roster in the order it is laid out. Screens have headings and the roster its
// landmarks, so a reader can jump to them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { Key } from 'selenium-webdriver';

import { byTest, click, count, openSettings } from './call-people.mjs';
import { devToken, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';
import { startAccessibilityBus, startSessionBus } from './session-bus.mjs';

const ME = 'a11y-me';
/** The web content's nodes, as AT-SPI has them now on the session bus `bus`. */
async function webNodes(bus) {
  const { stdout } = await promisify(execFile)('/usr/bin/python3', ['a11y_tree.py', 'quarn-kinlet'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    timeout: 30000,
  });
  const tree = JSON.parse(stdout);
  assert.ok(Array.isArray(tree), stdout);
  const page = tree.findIndex((n) => n.role === 'document web');
  assert.ok(page >= 0, 'the page is in the tree');
  return tree.slice(page + 1).filter((n) => n.depth > tree[page].depth);
}

/** The nodes of `role` as "name" strings, to compare with what a reader should find. */
const named = (nodes, role) => nodes.filter((n) => n.role === role).map((n) => n.name);

const CONTROLS = new Set(['push button', 'toggle button', 'check box', 'radio button', 'entry', 'link', 'combo box', 'menu item', 'text']);

describe('the app as a screen reader reads it', () => {
  let xvfb;
  let bus;
  let a11y;
  let service;
  let app;

  before(async () => {
    xvfb = await startXvfb();
    bus = await startSessionBus();
    a11y = await startAccessibilityBus(bus);
    service = await startService(['--demo', '12']);
    const home = tempHome();
    mkdirSync(join(home, '.quarn'), { recursive: true });
    writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, ME), handle: ME }));
    app = await startApp({ display: xvfb.display, env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await app.waitReady();
    await waitFor(async () => (await count(app, '[data-testid="roster-row"][data-status="active"]')) >= 3, 'online builders', 20000);
  });
  after(() => stopAll(app, service, a11y, bus, xvfb));

  /** Controls whose name a listener could not act on: none, or no word in it. */
  const unnamed = (nodes) => nodes.filter((n) => CONTROLS.has(n.role) && n.role !== 'text' && !/\p{L}{2}/u.test(n.name)).map((n) => `${n.role} "${n.name}"`);

  it('reads each roster row as one sentence, and names every control', async () => {
    const nodes = await webNodes(bus);
    const rows = nodes.filter((n) => n.role === 'push button' && /, (online|away)\b/.test(n.name));
    assert.ok(rows.length >= 3, JSON.stringify(nodes.map((n) => n.name)));
    for (const row of rows) assert.match(row.name, /^[\p{L} .'-]+, (online|away)(, [^,]+)*$/u, row.name);
    assert.ok(nodes.some((n) => n.role === 'entry' && /^Search/.test(n.name)), 'the search field is named');
    assert.deepEqual(unnamed(nodes), []);
  });

  it('gives the roster a heading, a banner and a named list for a reader to jump to', async () => {
    const nodes = await webNodes(bus);
    // The title, then the list's sections when it has more than one ("Online · 9", as drawn: in
    // capitals), which a reader jumps between.
    const [title, ...sections] = named(nodes, 'heading');
    assert.equal(title, '/quarn');
    for (const section of sections) assert.match(section, /^(online|away|agents|recent) · \d+$|^(suggested|sessions)$/i, section);
    // WebKitGTK gives the banner and the labelled region one role, "landmark"; the banner has no name.
    assert.deepEqual(named(nodes, 'landmark').sort(), ['', 'Builders']);
    const banner = nodes.findIndex((n) => n.role === 'landmark' && n.name === '');
    assert.equal(nodes[banner + 1]?.role, 'heading', 'the title heads the banner');
  });

  it('names every control of a conversation and of the settings', async () => {
    await click(app, '[data-testid="roster-row"][data-status="active"]');
    await waitFor(async () => (await count(app, byTest('composer'))) === 1, 'the conversation');
    assert.deepEqual(unnamed(await webNodes(bus)), []);
    await click(app, byTest('back'));
    await openSettings(app);
    const settings = await webNodes(bus);
    assert.deepEqual(unnamed(settings), []);
    // The section titles are drawn in capitals; the tree has them as drawn.
    assert.deepEqual(named(settings, 'heading').map((h) => h.toLowerCase()), ['visibility', 'projects', 'what others see', 'blocked', 'your account']);
    await click(app, byTest('back'));
  });

  it('moves through the roster with Tab in the order it is laid out', async () => {
    await waitFor(async () => (await count(app, '[data-testid="roster-row"]')) >= 3, 'the roster again');
    await app.session.executeScript('document.activeElement?.blur(); window.scrollTo(0, 0)');
    const tops = [];
    for (let i = 0; i < 8; i += 1) {
      await app.session.actions().sendKeys(Key.TAB).perform();
      tops.push(await app.session.executeScript('const e = document.activeElement; return e && e !== document.body ? Math.round(e.getBoundingClientRect().top + window.scrollY + (e.closest("[data-testid=roster-list]")?.scrollTop ?? 0)) : null'));
    }
    assert.ok(tops.every((t) => t !== null), `every Tab lands on a control: ${tops}`);
    // Controls on one line (the header's) may sit a few pixels apart; the order goes down, line by line.
    for (let i = 1; i < tops.length; i += 1) assert.ok(tops[i] >= tops[i - 1] - 8, `Tab goes down the roster: ${tops}`);
  });

  it('heads the sign-in screen', async () => {
    await app.stop();
    app = await startApp({ display: xvfb.display, env: { QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await app.waitReady();
    await waitFor(async () => (await count(app, byTest('sign-in-button'))) === 1, 'the sign-in screen');
    assert.deepEqual(named(await webNodes(bus), 'heading'), ['/quarn']);
  });
});
