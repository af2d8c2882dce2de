// The embedded page holds the user's token, so the engine itself must refuse to send anything to an
// address outside the page's content policy: a fetch (even "no-cors"), an image and an event stream
// aimed at a loopback server outside the policy never reach it, while the same requests to the
// service origin do.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { startApp, startXvfb, waitFor } from './harness.mjs';

/** A loopback HTTP server that records the path of every request it receives. */
async function recordingServer() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    if (req.url.startsWith('/events')) {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'access-control-allow-origin': '*' });
      res.end('data: hello\n\n');
      return;
    }
    res.writeHead(200, { 'access-control-allow-origin': '*' });
    res.end('ok');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { seen, origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

describe('the page content policy', () => {
  let xvfb;
  let app;
  let service;
  let outside;
  before(async () => {
    service = await recordingServer();
    outside = await recordingServer();
    xvfb = await startXvfb();
    app = await startApp({ display: xvfb.display, env: { QUARN_SERVICE_ORIGIN: service.origin } });
    await app.waitReady();
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
    service?.close();
    outside?.close();
  });

  it('keeps the bundle working: its scripts run and its inline base styles apply', async () => {
    const background = await app.session.executeScript('return getComputedStyle(document.body).backgroundColor');
    assert.equal(background, 'rgb(10, 10, 10)');
  });

  it('sends nothing outside the policy, and what the policy allows reaches the service', async () => {
    await app.session.executeScript(
      `const [outside, service] = arguments;
       window.__violations = [];
       document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.blockedURI));
       window.__thrown = [];
       // The engine may refuse at once (an exception) or let the request fail; either way it reports
       // a violation.
       const attempt = (what, start) => {
         try {
           start();
         } catch (error) {
           window.__thrown.push(what + ': ' + error.name);
         }
       };
       attempt('fetch', () => fetch(outside + '/fetch', { mode: 'no-cors' }).catch(() => {}));
       attempt('image', () => {
         const image = new Image();
         image.src = outside + '/image';
         document.body.appendChild(image);
       });
       attempt('events', () => new EventSource(outside + '/events'));
       fetch(service + '/fetch', { mode: 'no-cors' }).catch(() => {});
       new EventSource(service + '/events');`,
      outside.origin,
      service.origin,
    );
    const violations = await waitFor(
      async () => {
        const found = await app.session.executeScript('return window.__violations');
        return found.length >= 3 ? found : null;
      },
      'three policy violations to be reported',
    );
    await waitFor(
      () => service.seen.includes('/fetch') && service.seen.includes('/events'),
      'the allowed requests to reach the service',
    );
    assert.deepEqual(
      violations.map((uri) => new URL(uri).pathname).sort(),
      ['/events', '/fetch', '/image'],
    );
    assert.deepEqual(outside.seen, [], 'the outside server saw no request');
  });
});
