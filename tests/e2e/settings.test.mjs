// Settings between two real apps through the real service: going invisible takes Ann off Ben's roster
// and going online brings her back, both within seconds; a block made in Ann's settings is the
// service's (Ben's message is refused as if she were not there) until she unblocks him.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { byTest, click, count, openSettings } from './call-people.mjs';
import { devToken, saveScreenshot, serviceRequest, startService, startSignedInApp, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const ANN = 'set-ann';
const BEN = 'set-ben';
const rowOf = (handle) => `[data-testid="roster-row"][data-handle="${handle}"]`;

describe('settings between two apps', () => {
  let xvfb;
  let buses = [];
  let service;
  let ann;
  let ben;

  before(async () => {
    xvfb = await startXvfb();
    buses = [await startSessionBus(), await startSessionBus()];
    service = await startService();
    const signIn = (bus, handle) => startSignedInApp({ display: xvfb.display, bus, serviceOrigin: service.origin, handle });
    [ann, ben] = await Promise.all([signIn(buses[0], ANN), signIn(buses[1], BEN)]);
  });
  after(() => stopAll(ann, ben, service, ...buses, xvfb));

  it('takes Ann off Ben’s roster while invisible, and back when online', async () => {
    await waitFor(async () => (await count(ben, rowOf(ANN))) === 1, 'Ann on Ben’s roster', 30000);
    await openSettings(ann);
    await click(ann, byTest('visibility-invisible'));
    await waitFor(async () => (await count(ben, rowOf(ANN))) === 0, 'Ann gone from Ben’s roster', 20000);
    await saveScreenshot(ann, 'settings');
    await click(ann, byTest('visibility-online'));
    await waitFor(async () => (await count(ben, rowOf(ANN))) === 1, 'Ann back on Ben’s roster', 20000);
  });

  it('blocks Ben through the service, who is then refused as if Ann were not there, until unblocked', async () => {
    const benToken = await devToken(service.origin, BEN);
    const write = () => serviceRequest(service.origin, benToken, 'POST', '/api/messages', { from: BEN, to: ANN, body: 'hello?' });
    assert.equal((await write()).status, 201);

    const field = await ann.session.findElement({ css: byTest('block-input') });
    await field.sendKeys(`@${BEN}`);
    await click(ann, byTest('block-add'));
    await waitFor(async () => (await count(ann, `${byTest('blocked-row')}[data-handle="${BEN}"]`)) === 1, 'Ben listed as blocked');
    const refused = await write();
    assert.equal(refused.status, 404, JSON.stringify(refused.body));
    assert.equal(refused.body.error, `@${ANN} is not on /quarn`);

    await click(ann, byTest('unblock'));
    await waitFor(async () => (await count(ann, byTest('blocked-row'))) === 0, 'the block list empty');
    assert.equal((await write()).status, 201);
  });
});
