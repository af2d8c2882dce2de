// Two people hold a conversation in two real apps (two HOMEs, two dev sign-ins, each on its own session
// bus) through one real service: writing, typing, read marks, a network cut that loses nothing, the
// service stopped and started again ("Failed", then "Retry"), and reopening from the cache. App A
// reaches the service through a loopback relay the test can cut, as a network would. Set
// KINLET_SCREENSHOTS to a directory to save the conversation shown in the README.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { openConversation, write } from './conversation-people.mjs';
import { devToken, startService, startSignedInApp, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANA = 'e2e-ana';
const BEN = 'e2e-ben';
const ENTER = '\uE007';

/**
 * A TCP relay to the service's port that can be cut: a cut drops every connection and refuses new ones;
 * `reopenWithStream` lets the next event-stream request through and lifts the cut once the service has
 * answered it, so nothing but the stream itself can fetch anything before it is open again. Request
 * lines are logged in order.
 */
function startRelay(targetPort) {
  const sockets = new Set();
  const log = [];
  let cut = false;
  let streamMayPass = false;
  const server = createServer((client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    client.on('error', () => client.destroy());
    client.once('data', (first) => {
      const line = /^([A-Z]+) (\S+) HTTP/.exec(first.toString('latin1'));
      const entry = { method: line?.[1], path: line?.[2] ?? '', at: Date.now() };
      const isStream = entry.path.startsWith('/api/v2/messages/stream');
      if (cut && !(isStream && streamMayPass)) {
        log.push({ ...entry, refused: true });
        client.destroy();
        return;
      }
      log.push(entry);
      const upstream = createConnection(targetPort, '127.0.0.1');
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('error', () => client.destroy());
      client.on('close', () => upstream.destroy());
      upstream.once('data', () => {
        if (isStream && cut) {
          cut = false;
          streamMayPass = false;
          entry.opened = Date.now();
        }
      });
      upstream.write(first);
      // Later requests on a kept-alive connection are logged as they pass.
      client.on('data', (chunk) => {
        for (const m of chunk.toString('latin1').matchAll(/(?:^|\r\n)([A-Z]+) (\/\S*) HTTP\/1\.[01]\r\n/g)) {
          log.push({ method: m[1], path: m[2], at: Date.now() });
        }
      });
      client.pipe(upstream);
      upstream.pipe(client);
    });
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({
        origin: `http://127.0.0.1:${server.address().port}`,
        log,
        cut() {
          cut = true;
          for (const s of sockets) s.destroy();
        },
        reopenWithStream() {
          streamMayPass = true;
        },
        get isCut() {
          return cut;
        },
        stop: () =>
          new Promise((closed) => {
            for (const s of sockets) s.destroy();
            server.close(() => closed());
          }),
      }),
    ),
  );
}

/** The app signed in as `handle` (a stored sign-in in a fresh HOME), on its own session bus. */
const startSignedIn = (xvfb, bus, serviceOrigin, tokenOrigin, handle) =>
  startSignedInApp({ display: xvfb.display, bus, serviceOrigin, tokenOrigin, handle });

const script = (app, code, ...args) => app.session.executeScript(code, ...args);

/** The messages shown, oldest first: id, status, own or not, and the text. */
const messages = (app) =>
  script(
    app,
    `return [...document.querySelectorAll('[data-testid="message"]')].map((m) => ({
       id: m.dataset.id, status: m.dataset.status, own: m.dataset.own === '1',
       text: m.querySelector('[data-testid="bubble"]').textContent }))`,
  );

async function shownMessage(app, text, what) {
  return waitFor(async () => (await messages(app)).find((m) => m.text === text), what, 20000);
}

/** Opens the conversation with `peer` from the roster (their row, or the recent conversation). */
async function screenshot(app, name) {
  const dir = process.env.KINLET_SCREENSHOTS;
  if (!dir) return;
  // The engine takes a screenshot from the next frame it paints; a still page would paint none until
  // something changed (the typing line going away). A change nobody can see keeps frames coming.
  await app.session.executeAsyncScript(`const done = arguments[0];
    window.__shooting = true;
    const tick = () => {
      if (!window.__shooting) return void (document.body.style.opacity = '');
      document.body.style.opacity = document.body.style.opacity === '0.999' ? '1' : '0.999';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(); }));`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.takeScreenshot(), 'base64'));
  await script(app, 'window.__shooting = false;');
}

/** A service read as `handle` with their own token. */
async function asUser(origin, token, path) {
  const answer = await fetch(`${origin}${path}`, { headers: { authorization: `Bearer ${token}` } });
  assert.equal(answer.ok, true, `${path}: ${answer.status}`);
  return answer.json();
}

describe('a conversation between two apps', () => {
  let xvfb;
  let buses = [];
  let service;
  let restarted;
  let relay;
  let ana;
  let ben;
  let anaToken;
  let benToken;

  before(async () => {
    xvfb = await startXvfb();
    buses = [await startSessionBus(), await startSessionBus()];
    service = await startService();
    relay = await startRelay(service.port);
    [ana, ben] = await Promise.all([
      startSignedIn(xvfb, buses[0], relay.origin, service.origin, ANA),
      startSignedIn(xvfb, buses[1], service.origin, service.origin, BEN),
    ]);
    anaToken = await devToken(service.origin, ANA);
    benToken = await devToken(service.origin, BEN);
    await Promise.all([openConversation(ana, BEN), openConversation(ben, ANA)]);
  });

  after(() => stopAll(ana, ben, relay, restarted, service, ...buses, xvfb));

  it('delivers a message through the stream, turns it from local to confirmed and marks it read', async () => {
    // Every state A's message passes through, as the page shows it.
    await script(
      ana,
      `window.__seen = [];
       new MutationObserver(() => {
         for (const m of document.querySelectorAll('[data-testid="message"][data-own="1"]')) {
           const now = m.dataset.id + ' ' + m.dataset.status;
           if (!window.__seen.includes(now)) window.__seen.push(now);
         }
       }).observe(document.body, { subtree: true, childList: true, attributes: true });`,
    );
    await write(ana, 'hello ben, got a minute?');
    const received = await shownMessage(ben, 'hello ben, got a minute?', 'the message on B');
    assert.equal(received.own, false);
    const confirmed = await waitFor(async () => {
      const m = (await messages(ana)).find((x) => x.text === 'hello ben, got a minute?');
      return m && !m.id.startsWith('local_') ? m : null;
    }, 'the service copy on A');
    assert.match(confirmed.status, /^(sent|read)$/);
    const seen = await script(ana, 'return window.__seen');
    assert.match(seen[0], /^local_\d+ pending$/, seen.join(', '));
    assert.ok(seen.includes(`${confirmed.id} ${confirmed.status}`) || seen.some((s) => s.startsWith(`${confirmed.id} `)), seen.join(', '));

    // B has the conversation open: the service holds the message as read, and B has nothing unread.
    await waitFor(async () => {
      const thread = await asUser(service.origin, anaToken, `/api/messages?user=${ANA}&with=${BEN}`);
      return thread.messages.find((m) => m.body === 'hello ben, got a minute?')?.read === true;
    }, 'the read mark');
    const threads = await asUser(service.origin, benToken, `/api/messages?user=${BEN}`);
    assert.equal(threads.threads.find((t) => t.with === ANA)?.unread, 0);
  });

  it("shows B's typing on A", async () => {
    const field = await ben.session.findElement({ css: '[data-testid="composer"]' });
    await field.sendKeys('sure');
    await waitFor(async () => (await script(ana, 'return document.querySelector(\'[data-testid="typing-line"]\')?.textContent')) === `@${BEN} is typing...`, 'the typing line on A');
    await field.sendKeys(', what is up?', ENTER);
    await shownMessage(ana, 'sure, what is up?', "B's answer on A");
  });

  it('misses nothing sent while its connection was cut', async () => {
    relay.cut();
    const cutAt = relay.log.length;
    await write(ben, 'did you see the deploy?');
    await waitFor(async () => {
      const thread = await asUser(service.origin, benToken, `/api/messages?user=${BEN}&with=${ANA}`);
      return thread.messages.some((m) => m.body === 'did you see the deploy?');
    }, 'the service to hold the message');
    // The stream alone is let through first; once it is open no poll runs, so only its replay or the
    // read made when it opens can show the message.
    relay.reopenWithStream();
    await shownMessage(ana, 'did you see the deploy?', 'the message sent during the cut');
    const sinceCut = relay.log.slice(cutAt);
    const reopened = sinceCut.find((e) => !e.refused && e.path.startsWith('/api/v2/messages/stream'));
    assert.ok(reopened?.opened, JSON.stringify(sinceCut));
    assert.match(reopened.path, /[?&]lastEventId=\d+(&|$)/);
    const firstRead = sinceCut.find((e) => !e.refused && e.path.startsWith('/api/messages?') && e.path.includes('with='));
    assert.ok(firstRead.at >= reopened.opened, JSON.stringify(sinceCut));
  });

  it('marks a message sent while the service is down "Failed", and "Retry" delivers it once it is back', async () => {
    await service.halt();
    await write(ana, 'are you still there?');
    const failed = await waitFor(async () => (await messages(ana)).find((m) => m.text === 'are you still there?' && m.status === 'failed'), '"Failed"');
    assert.match(failed.id, /^local_\d+$/);
    assert.equal(await script(ana, 'return document.querySelector(\'[data-testid="message-failed"]\')?.textContent'), 'Failed');

    restarted = await startService([], { port: service.port, dataDir: service.dataDir });
    await (await ana.session.findElement({ css: '[data-testid="message-retry"]' })).click();
    await waitFor(async () => {
      const m = (await messages(ana)).find((x) => x.text === 'are you still there?');
      return m && !m.id.startsWith('local_') && m.status !== 'failed';
    }, 'the retried message confirmed on A', 30000);
    await shownMessage(ben, 'are you still there?', 'the retried message on B');
    assert.equal((await messages(ana)).filter((m) => m.text === 'are you still there?').length, 1);
    await write(ben, 'yes, all good here');
    await shownMessage(ana, 'yes, all good here', "B's answer after the restart");
  });

  it('shows who the other is, from their presence, and what the two share', async () => {
    const origin = restarted.origin;
    const publish = (handle, token, project, metadata) =>
      fetch(`${origin}/api/presence`, {
        method: 'POST',
        headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ username: handle, workingOn: `${project} on ${metadata.branch}`, project, clientMetadata: metadata }),
      });
    await publish(ANA, anaToken, 'kinlet', { branch: 'feature/sse-resume', tech_stack: ['TypeScript', 'C++'], recent_topics: ['sse'], session_minutes: 40 });
    await publish(BEN, benToken, 'kinlet', { branch: 'fix/stream-replay', tech_stack: ['TypeScript', 'C++', 'SQLite'], recent_topics: ['sse', 'sqlite'], session_minutes: 140 });
    const header = () =>
      script(ana, `const t = (id) => document.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
                   return { status: t('conversation-status'), shared: t('shared-context'), emoji: t('conversation-emoji') };`);
    const shown = await waitFor(async () => {
      const h = await header();
      return h.shared !== null ? h : null;
    }, 'the shared context from the presence list', 20000);
    assert.equal(shown.status, 'debugging · TypeScript + C++ · 2h session');
    assert.equal(shown.shared, '🔗Both working on: kinlet, TypeScript, C++, sse');
    assert.equal(shown.emoji, '🐛');
    const field = await ben.session.findElement({ css: '[data-testid="composer"]' });
    await field.sendKeys('one more thing');
    await waitFor(async () => (await script(ana, 'return document.querySelector(\'[data-testid="typing-line"]\') !== null')), 'the typing line on A');
    await screenshot(ana, 'conversation');
  });

  it('shows the history from the cache when reopened, before the service answers', async () => {
    const before = (await messages(ana)).filter((m) => !m.id.startsWith('local_')).map((m) => m.text);
    await (await ana.session.findElement({ css: '[data-testid="back"]' })).click();
    const row = `[data-testid="roster-row"][data-handle="${BEN}"], [data-testid="recent-row"][data-handle="${BEN}"]`;
    await waitFor(async () => (await script(ana, 'return document.querySelectorAll(arguments[0]).length', row)) > 0, 'the roster');
    // The click and the look at the screen run in one task: no answer from the service can come between.
    const shownAtOnce = await script(
      ana,
      `document.querySelector(arguments[0]).click();
       return [...document.querySelectorAll('[data-testid="message"] [data-testid="bubble"]')].map((b) => b.textContent);`,
      row,
    );
    assert.deepEqual(shownAtOnce, before);
  });
});
