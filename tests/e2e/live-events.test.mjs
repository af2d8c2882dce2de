// What the message stream brings, between two real apps (two HOMEs, two dev sign-ins, each on its own
// session bus) through one real service: Ann asks Ben to pair and his app shows her request without
// anything opened, he accepts and both show the paired card; Ann's call rings on Ben's app and, when
// she hangs up before he answers, his banner goes and "Missed call from @ann" stays (with a desktop
// notification); guest messages Ann types into Ben's session show on his side once each, however
// they fall between his reads. Ann's call is placed through the service's call route with her token:
// the callee's side is what is under test, and a call from her app would need a sound card. Set
// KINLET_SCREENSHOTS to a directory to save the request card, the waiting request and the missed call.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { byTest, click, count, text } from './call-people.mjs';
import { devToken, saveScreenshot, serviceRequest, startService, startSignedInApp, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startDesktop, startSessionBus } from './session-bus.mjs';

const ANN = 'live-ann';
const BEN = 'live-ben';
const ENTER = '\uE007';

const request = serviceRequest;

const rowOf = (handle) => `[data-testid="roster-row"][data-handle="${handle}"]`;

/** The guest messages Ben's session screen shows, in order. */
const received = (app) =>
  app.session.executeScript(`return [...document.querySelectorAll('[data-testid="timeline-received"]')].map((e) => e.textContent)`);

describe('events between two apps through the service', () => {
  let xvfb;
  let buses = [];
  let desktop;
  let service;
  let ann;
  let ben;
  let annToken;
  let benToken;

  before(async () => {
    xvfb = await startXvfb();
    buses = [await startSessionBus(), await startSessionBus()];
    desktop = await startDesktop(buses[1].address);
    service = await startService();
    const signIn = (bus, handle) => startSignedInApp({ display: xvfb.display, bus, serviceOrigin: service.origin, handle });
    [ann, ben] = await Promise.all([signIn(buses[0], ANN), signIn(buses[1], BEN)]);
    annToken = await devToken(service.origin, ANN);
    benToken = await devToken(service.origin, BEN);
  });

  after(() => stopAll(ann, ben, service, desktop, ...buses, xvfb));

  /** Ann clicks Pair on Ben's row; both sides show the request. */
  async function annAsks() {
    await waitFor(async () => (await count(ann, `${rowOf(BEN)} ${byTest('row-pair')}`)) === 1, `@${BEN} on Ann’s roster`, 30000);
    await click(ann, `${rowOf(BEN)} ${byTest('row-pair')}`);
    await waitFor(async () => (await text(ben, byTest('pair-request-text'))) === `@${ANN} wants to pair`, 'the request card on Ben’s app');
  }

  it('clears a declined request and a cancelled one on both sides', async () => {
    await annAsks();
    await click(ben, byTest('pair-decline'));
    await waitFor(async () => (await count(ann, byTest('pair-asked'))) === 0, 'Ann’s request gone after Ben declined');
    assert.equal(await count(ben, byTest('pair-request')), 0);

    await annAsks();
    await click(ann, byTest('pair-asked-cancel'));
    await waitFor(async () => (await count(ben, byTest('pair-request'))) === 0, 'the request card gone from Ben’s app after Ann cancelled');
    const { requests } = (await request(service.origin, benToken, 'GET', `/api/pair?handle=${BEN}`)).body;
    assert.deepEqual(requests, []);
  });

  it('pairs through the request card: Ann asks, Ben sees it at once and accepts, both show the paired card', async () => {
    await annAsks();
    assert.equal(await text(ann, byTest('pair-asked-text')), `Asked @${BEN} to pair…`);
    await saveScreenshot(ann, 'pair-asked');
    await saveScreenshot(ben, 'pair-request');

    await click(ben, byTest('pair-accept'));
    await waitFor(async () => (await count(ben, byTest('paired-card'))) === 1, 'the paired card on Ben’s app');
    await waitFor(async () => (await count(ann, byTest('paired-card'))) === 1, 'the paired card on Ann’s app');
    assert.equal(await count(ann, byTest('pair-asked')), 0);
    assert.equal(await count(ben, byTest('pair-request')), 0);
    const { paired, partner } = (await request(service.origin, annToken, 'GET', `/api/pair?handle=${ANN}`)).body;
    assert.deepEqual({ paired, partner }, { paired: true, partner: BEN });
  });

  it('rings from the stream; a call Ann ends before Ben answers leaves a missed call until he opens her conversation', async () => {
    const placed = await request(service.origin, annToken, 'POST', '/api/call/signal', { action: 'initiate', from: ANN, to: BEN });
    assert.equal(placed.status, 200, JSON.stringify(placed.body));
    const { callId } = placed.body;
    await waitFor(async () => (await text(ben, byTest('incoming-call-text'))) === `@${ANN} is calling`, 'the banner on Ben’s app');

    const ended = await request(service.origin, annToken, 'POST', '/api/call/signal', { action: 'hangup', callId, from: ANN });
    assert.equal(ended.status, 200, JSON.stringify(ended.body));
    await waitFor(async () => (await count(ben, byTest('incoming-call'))) === 0, 'the banner gone from Ben’s app');
    await waitFor(async () => (await text(ben, `${byTest('paired-card')} ${byTest('missed-call')}`))?.includes(`Missed call from @${ANN}`), 'the missed call on Ann’s card');
    await waitFor(() => desktop.shown.find((n) => n.body === `Missed call from @${ANN}`), 'the missed-call notification');
    await saveScreenshot(ben, 'missed-call');

    await click(ben, byTest('paired-message'));
    await waitFor(async () => (await count(ben, byTest('conversation'))) === 1, 'Ann’s conversation on Ben’s app');
    await click(ben, byTest('back'));
    await waitFor(async () => (await count(ben, byTest('paired-card'))) === 1, 'Ben back on the roster');
    assert.equal(await count(ben, byTest('missed-call')), 0);
  });

  it('shows each guest message Ann types into Ben’s session once on his side, and leaves none waiting', async () => {
    // Ben's app shares no agent session of its own here (no coding context in a test HOME): the test shares one for him.
    const shared = await request(service.origin, benToken, 'POST', '/api/session/live', { handle: BEN, turns: [], guestEnabled: true, summary: 'e2e' });
    assert.ok(shared.status < 300, JSON.stringify(shared.body));

    await click(ann, byTest('paired-session'));
    await waitFor(async () => (await count(ann, byTest('session-input'))) === 1, 'the input into Ben’s session on Ann’s app', 20000);
    const field = await ann.session.findElement({ css: byTest('session-input') });

    // The first reaches Ben on the roster as a toast, straight from the stream.
    await field.sendKeys('first look at the retry', ENTER);
    await waitFor(async () => (await text(ben, byTest('guest-toast'))) === `@${ANN}: first look at the retry`, 'the toast on Ben’s app');

    await click(ben, byTest('paired-session'));
    await waitFor(async () => (await count(ben, byTest('session-view'))) === 1, 'Ann’s session on Ben’s app');
    // The rest land wherever they fall between the reads of Ben's screen (every 3 s), one at a time.
    const sent = ['first look at the retry'];
    for (let i = 2; i <= 6; i++) {
      const words = `message ${i}`;
      await field.sendKeys(words, ENTER);
      sent.push(words);
      await waitFor(async () => (await received(ben)).some((shown) => shown.includes(words)), `"${words}" on Ben’s screen`, 20000);
    }
    const shown = await received(ben);
    for (const words of sent) assert.equal(shown.filter((s) => s.includes(words)).length, 1, `"${words}" shown once in ${JSON.stringify(shown)}`);
    // Every one shown was acknowledged by its id, and none other: nothing waits for Ben any more.
    await waitFor(async () => (await request(service.origin, benToken, 'GET', `/api/session/guest?handle=${BEN}`)).body?.messages?.length === 0, 'no guest message left waiting');
  });

  // Last: Ben is gone after it.
  it('keeps the paired card when Ben leaves the network, shown offline, and Unpair ends the pairing', async () => {
    await click(ann, byTest('back'));
    await ben.stop();
    ben = null;
    const left = await request(service.origin, benToken, 'POST', '/api/v2/presence', { action: 'offline' });
    assert.equal(left.status, 200, JSON.stringify(left.body));
    await waitFor(async () => (await text(ann, byTest('paired-activity'))) === 'Offline', 'Ben offline on Ann’s paired card', 20000);
    assert.equal(await count(ann, byTest('paired-call')), 0);
    await saveScreenshot(ann, 'paired-offline');

    await click(ann, byTest('paired-end'));
    await waitFor(async () => (await count(ann, byTest('paired-card'))) === 0, 'the paired card gone');
    const { paired } = (await request(service.origin, annToken, 'GET', `/api/pair?handle=${ANN}`)).body;
    assert.equal(paired, false);
  });
});
