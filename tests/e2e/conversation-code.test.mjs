// Conversations made for code, in two real apps through one real service: a fenced block sent by A
// shows on B highlighted with a Copy button; B's search finds it and opens the conversation at it; a
// conversation longer than a page scrolls back to its first message, one page from the service at a
// time, without the view jumping. Set KINLET_SCREENSHOTS to a directory to save the screen of code.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Key } from 'selenium-webdriver';

import { conversationWith, openConversation } from './conversation-people.mjs';
import { devToken, saveScreenshot, serviceCall, startService, startSignedInApp, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANA = 'e2e-code-ana';
const BEN = 'e2e-code-ben';
const CAL = 'e2e-code-cal';
const ENTER = '\uE007';
const CONTROL = '\uE009';
const RELEASE = '\uE000';
const HISTORY = 250;

const script = (app, code, ...args) => app.session.executeScript(code, ...args);

/** The texts of the messages drawn, oldest first. */
const drawnTexts = (app) =>
  script(app, 'return [...document.querySelectorAll(\'[data-testid="bubble"]\')].map((b) => b.textContent)');

describe('conversations made for code', () => {
  let xvfb;
  let buses = [];
  let service;
  let ana;
  let ben;

  before(async () => {
    xvfb = await startXvfb();
    buses = [await startSessionBus(), await startSessionBus()];
    // The long history is written through the API at once: no request or write rate in the way.
    service = await startService(['--rate-limit', '0', '--write-rate', '0']);
    [ana, ben] = await Promise.all([
      startSignedInApp({ display: xvfb.display, bus: buses[0], serviceOrigin: service.origin, handle: ANA }),
      startSignedInApp({ display: xvfb.display, bus: buses[1], serviceOrigin: service.origin, handle: BEN }),
    ]);
    await Promise.all([openConversation(ana, BEN), openConversation(ben, ANA)]);
  });

  after(() => stopAll(ana, ben, service, ...buses, xvfb));

  it('shows a fenced block sent by A highlighted on B, with Copy', async () => {
    const field = await ana.session.findElement({ css: '[data-testid="composer"]' });
    const lines = ['Try this **frobnicate** fix:', '```ts', 'const retries: number = 3;', 'export function frobnicate(x: string) {', '  return `${x}!`;', '}', '```'];
    for (const [i, line] of lines.entries()) {
      await field.sendKeys(line);
      if (i < lines.length - 1) await ana.session.actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
    }
    // Shift+Enter wrote new lines into the draft; Enter sends it.
    assert.equal(await script(ana, 'return document.querySelector(\'[data-testid="composer"]\').value'), lines.join('\n'));
    await field.sendKeys(ENTER);
    const block = await waitFor(
      () =>
        script(
          ben,
          `const code = document.querySelector('[data-testid="message"] [data-testid="code-block"] code');
           return code && code.dataset.highlighted === '1' ? {
             lang: code.closest('[data-testid="code-block"]').dataset.lang,
             text: code.textContent,
             spans: code.querySelectorAll('span').length,
             copy: code.closest('[data-testid="code-block"]').querySelector('[data-testid="code-copy"]')?.textContent,
             bold: document.querySelector('[data-testid="message"] strong')?.textContent,
           } : null`,
        ),
      'the highlighted code block on B',
      20000,
    );
    assert.deepEqual(block, {
      lang: 'typescript',
      text: 'const retries: number = 3;\nexport function frobnicate(x: string) {\n  return `${x}!`;\n}',
      spans: block.spans,
      copy: 'Copy',
      bold: 'frobnicate',
    });
    assert.ok(block.spans > 3, `coloured tokens: ${block.spans}`);
    await saveScreenshot(ben, 'conversation-code');
  });

  it('finds the message with Ctrl+F on B and opens the conversation at it', async () => {
    const field = await ben.session.findElement({ css: '[data-testid="composer"]' });
    await field.sendKeys(`${CONTROL}f${RELEASE}`);
    const search = await waitFor(() => ben.session.findElement({ css: '[data-testid="search-field"]' }).catch(() => null), 'the search view');
    await search.sendKeys('frobnicate');
    const hit = await waitFor(
      () =>
        script(
          ben,
          `const hit = document.querySelector('[data-testid="search-group"][data-with="${ANA}"] [data-testid="search-hit"]');
           return hit && { id: hit.dataset.id, marked: [...hit.querySelectorAll('mark')].map((m) => m.textContent) }`,
        ),
      'a hit for "frobnicate"',
    );
    assert.ok(hit.marked.includes('frobnicate'), JSON.stringify(hit));
    await (await ben.session.findElement({ css: '[data-testid="search-hit"]' })).click();
    await waitFor(async () => (await conversationWith(ben)) === ANA, 'the conversation opened from the hit');
    await waitFor(
      () => script(ben, 'return document.querySelector(\'[data-testid="message"][data-id="\' + arguments[0] + \'"]\')?.dataset.flash === "1"', hit.id),
      'the hit flashing in its conversation',
    );
  });

  it('opens the search from the roster menu; scrolls back through a conversation of several pages to its first message', async () => {
    const calToken = await devToken(service.origin, CAL);
    for (let i = 0; i < HISTORY; i++) await serviceCall(service.origin, calToken, 'POST', '/api/messages', { from: CAL, to: BEN, body: `history ${String(i).padStart(3, '0')}` });
    await (await ben.session.findElement({ css: '[data-testid="conversation-header"] button[title="Back"]' })).click();
    // The roster's menu opens the same search.
    await (await waitFor(() => ben.session.findElement({ css: '[data-testid="roster-title"]' }).catch(() => null), 'the roster')).click();
    await (await waitFor(() => ben.session.findElement({ css: '[data-testid="menu-search"]' }).catch(() => null), 'Search messages in the menu')).click();
    await waitFor(() => script(ben, 'return document.activeElement?.dataset.testid === "search-field"'), 'the search field, focused');
    await (await ben.session.findElement({ css: '[data-testid="search"] button[title="Back"]' })).click();
    await openConversation(ben, CAL);
    await waitFor(async () => (await drawnTexts(ben)).at(-1) === `history ${HISTORY - 1}`, 'the newest message of the long conversation');

    // One step up: what was at the top stays where it was on screen while older messages come in above.
    const firstStep = await script(
      ben,
      `const list = document.querySelector('[data-testid="message-list"]');
       const top = document.querySelector('[data-testid="message"]');
       list.scrollTop = 0;
       return { id: top.dataset.id, at: top.getBoundingClientRect().top };`,
    );
    const moved = await waitFor(
      () =>
        script(
          ben,
          `const first = document.querySelector('[data-testid="message"]');
           if (first.dataset.id === arguments[0]) return null;
           return document.querySelector('[data-testid="message"][data-id="' + arguments[0] + '"]').getBoundingClientRect().top;`,
          firstStep.id,
        ),
      'older messages drawn above',
    );
    assert.ok(Math.abs(moved - firstStep.at) < 2, `the top message moved from ${firstStep.at} to ${moved}`);

    const texts = await waitFor(
      async () => {
        const shown = await script(ben, 'document.querySelector(\'[data-testid="message-list"]\').scrollTop = 0; return [...document.querySelectorAll(\'[data-testid="bubble"]\')].map((b) => b.textContent)');
        return shown[0] === 'history 000' ? shown : null;
      },
      'the first message, after scrolling back',
      60000,
    );
    assert.deepEqual(texts, Array.from({ length: HISTORY }, (_, i) => `history ${String(i).padStart(3, '0')}`));
    await waitFor(async () => (await script(ben, 'return document.querySelector(\'[data-testid="older-sentinel"]\')')) === null, 'nothing older left to fetch');
  });
});
