// Messages that cannot be sent, in the real app through the real service: a message written while the
// service is down says why and stays (also through the reads after the service is back) until Retry
// sends it, once; one still unsent when the app closes comes back when it starts again and is not sent
// by itself; one the service refuses for good (its addressee is no longer on /quarn) offers Delete
// and no Retry. Set KINLET_SCREENSHOTS to a directory to save the failed message (docs/screens/message-failed.png).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { openConversation, write } from './conversation-people.mjs';
import { devToken, saveScreenshot, serviceCall, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANA = 'e2e-ana';
const BEN = 'e2e-ben';
const TAM = 'e2e-tam';

const script = (app, code, ...args) => app.session.executeScript(code, ...args);

/** The messages shown, oldest first, with what is said under a failed one and what it offers. */
const messages = (app) =>
  script(
    app,
    `return [...document.querySelectorAll('[data-testid="message"]')].map((m) => {
       const t = (id) => m.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
       return { id: m.dataset.id, status: m.dataset.status, text: t('bubble'), failure: t('message-failure'),
                retry: t('message-retry') !== null, remove: t('message-delete') !== null };
     })`,
  );

const shown = async (app, text) => (await messages(app)).find((m) => m.text === text);

const offline = (app) => script(app, 'return document.querySelector(\'[data-testid="conversation-offline"]\') !== null');

async function clickIn(app, text, testId) {
  await script(
    app,
    `const row = [...document.querySelectorAll('[data-testid="message"]')].find((m) => m.querySelector('[data-testid="bubble"]').textContent === arguments[0]);
     row.querySelector('[data-testid="' + arguments[1] + '"]').click();`,
    text,
    testId,
  );
}

/** A request to the service as the holder of `token`; answers the parsed body. */
describe('messages that cannot be sent', () => {
  let xvfb;
  let bus;
  let first;
  let service;
  let ana;
  const home = tempHome();
  const tokens = {};

  /** Ana's app on her own HOME, which outlives the app: a restart finds what the last run stored. */
  async function startAna() {
    const app = await startApp({
      display: xvfb.display,
      env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' },
      removeHome: false,
    });
    await app.waitReady().catch(async (error) => {
      await app.stop();
      throw error;
    });
    return app;
  }

  /** The service back on the same port and data (the first one's, which removes them when stopped). */
  async function serviceBack() {
    if (service !== first) await service.stop();
    service = await startService([], { port: first.port, dataDir: first.dataDir });
  }

  /** Ben writes to Ana; once Ana shows it, a read made after the service came back has been shown. */
  async function readReached(text) {
    await serviceCall(service.origin, tokens[BEN], 'POST', '/api/messages', { from: BEN, to: ANA, body: text });
    await waitFor(async () => (await shown(ana, text)) !== undefined, `"${text}" on Ana's screen`, 30000);
  }

  /** How many messages with `text` Ben's side of the conversation holds. */
  async function heldByBen(text) {
    const thread = await serviceCall(service.origin, tokens[BEN], 'GET', `/api/messages?user=${BEN}&with=${ANA}`);
    return thread.messages.filter((m) => m.body === text).length;
  }

  before(async () => {
    xvfb = await startXvfb();
    bus = await startSessionBus();
    service = first = await startService();
    for (const handle of [ANA, BEN, TAM]) tokens[handle] = await devToken(service.origin, handle);
    for (const handle of [BEN, TAM]) {
      await serviceCall(service.origin, tokens[handle], 'POST', '/api/presence', { username: handle, workingOn: 'tests' });
    }
    mkdirSync(join(home, '.quarn'), { recursive: true });
    writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: tokens[ANA], handle: ANA }));
    ana = await startAna();
    await openConversation(ana, BEN);
  });

  after(async () => {
    await stopAll(ana, service === first ? null : service, first, bus, xvfb);
    rmSync(home, { recursive: true, force: true });
  });

  it('keeps a message written while the service is down, says why, and Retry sends it once it is back', async () => {
    await service.halt();
    await write(ana, 'are you there, ben?');
    const failed = await waitFor(async () => {
      const m = await shown(ana, 'are you there, ben?');
      return m?.status === 'failed' ? m : null;
    }, '"Failed" on the message');
    assert.deepEqual([failed.failure, failed.retry, failed.remove], ["Can't reach /quarn", true, true]);
    await waitFor(() => offline(ana), 'the header to say the service cannot be reached', 20000);
    await saveScreenshot(ana, 'message-failed');

    await serviceBack();
    await waitFor(async () => !(await offline(ana)), 'the stream open again', 40000);
    await readReached('back again');
    assert.equal((await shown(ana, 'are you there, ben?'))?.status, 'failed');
    assert.equal(await heldByBen('are you there, ben?'), 0);

    await clickIn(ana, 'are you there, ben?', 'message-retry');
    await waitFor(async () => {
      const m = await shown(ana, 'are you there, ben?');
      return m && !m.id.startsWith('local_');
    }, 'the retried message confirmed', 20000);
    assert.equal(await heldByBen('are you there, ben?'), 1);
    assert.equal((await messages(ana)).filter((m) => m.text === 'are you there, ben?').length, 1);
  });

  it('brings back a message still unsent when the app closed, and sends it only when asked', async () => {
    await service.halt();
    await write(ana, 'one for later');
    await waitFor(async () => (await shown(ana, 'one for later'))?.status === 'failed', '"Failed" before the restart');
    await ana.stop();
    await serviceBack();

    ana = await startAna();
    await openConversation(ana, BEN);
    await readReached('still there?');
    const back = await shown(ana, 'one for later');
    assert.deepEqual([back?.status, back?.failure, back?.retry], ['failed', "Can't reach /quarn", true]);
    assert.equal(await heldByBen('one for later'), 0);

    await clickIn(ana, 'one for later', 'message-retry');
    await waitFor(async () => !(await shown(ana, 'one for later')).id.startsWith('local_'), 'the message sent after the restart', 20000);
    assert.equal(await heldByBen('one for later'), 1);
  });

  it('shows why a message to someone no longer on /quarn cannot go, with Delete and no Retry', async () => {
    await (await ana.session.findElement({ css: '[data-testid="back"]' })).click();
    await openConversation(ana, TAM);
    // Gone from the service's accounts while it is down, as an account that was removed would be.
    await service.halt();
    execFileSync('sqlite3', [join(first.dataDir, 'quarn-service.db'), `DELETE FROM users WHERE handle = '${TAM}'`]);
    await serviceBack();
    await waitFor(async () => !(await offline(ana)), 'the stream open again', 40000);
    await write(ana, 'hello tam');
    const refused = await waitFor(async () => {
      const m = await shown(ana, 'hello tam');
      return m?.status === 'failed' ? m : null;
    }, 'the refusal');
    assert.deepEqual([refused.failure, refused.retry, refused.remove], [`@${TAM} is not on /quarn`, false, true]);
    await clickIn(ana, 'hello tam', 'message-delete');
    await waitFor(async () => (await shown(ana, 'hello tam')) === undefined, 'the message deleted');
  });
});
