// The app's own interface, as built, served to a browser with a stand-in for the shell's bridge: the
// bridge signs in as one handle and carries the page's service requests with the browser's fetch. The
// server also relays the service's routes under its own origin, so the page talks to the service
// without crossing origins, the way the app's shell fetch does. Calls then run on the browser's own
// WebRTC: one call service serving both engines. Without `camera`, the page meets a machine that has
// no camera: a request for video is refused as Chromium refuses it when none is plugged in.
import { readFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';

const UI_DIST = resolve(process.env.KINLET_UI_DIST ?? '../../build/release/ui/dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

const NO_CAMERA = `{
  const devices = navigator.mediaDevices;
  const capture = devices.getUserMedia.bind(devices);
  devices.getUserMedia = (constraints) =>
    constraints && constraints.video
      ? Promise.reject(new DOMException('Requested device not found', 'NotFoundError'))
      : capture(constraints);
}
`;

// Writes "kinlet-ready" to the console once the page is marked ready and shows `selector`, two frames
// later: the signal the app's shell waits for before it counts first paint.
function readyAnnouncement(selector) {
  return `{
  const shown = () => document.documentElement.dataset.kinletReady === '1' && document.querySelector(${JSON.stringify(selector)});
  const probe = () => shown()
    ? requestAnimationFrame(() => requestAnimationFrame(() => console.log('kinlet-ready')))
    : setTimeout(probe, 50);
  probe();
}
`;
}

function bridgeScript(handle, token, camera, readySelector) {
  return `${camera ? '' : NO_CAMERA}${readySelector ? readyAnnouncement(readySelector) : ''}window.__KINLET__ = {
  info: { name: 'Quarn Kinlet', version: '0.0.0-browser', identifier: 'com.quarn.kinlet', dataDir: '/tmp' },
  settings: { serviceOrigin: location.origin, nodeSite: '', stunServers: [], agentHandles: [] },
  invoke: async (name, args) => {
    if (name === 'check_auth_status') return { authenticated: true, handle: ${JSON.stringify(handle)}, token: ${JSON.stringify(token)} };
    if (name === 'shell:http.fetch') {
      const answer = await fetch(args.url, { method: args.method, headers: args.headers, body: args.body });
      return { status: answer.status, headers: {}, body: await answer.text() };
    }
    throw name + ' is not available in a browser';
  },
  listen: () => () => {},
};`;
}

/**
 * Serves the built interface for `handle` and relays "/api/..." to the service at `serviceOrigin`.
 * With `readySelector`, the page logs "kinlet-ready" once it is ready and shows that selector.
 */
export async function startBrowserUi(serviceOrigin, handle, token, { camera = true, readySelector } = {}) {
  const service = new URL(serviceOrigin);
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://page').pathname;
    if (path.startsWith('/api/')) {
      const relay = httpRequest(
        { host: service.hostname, port: service.port, method: req.method, path: req.url, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        },
      );
      relay.on('error', () => res.destroy());
      req.pipe(relay);
      return;
    }
    if (path === '/bridge.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(bridgeScript(handle, token, camera, readySelector));
      return;
    }
    const file = path === '/' ? 'index.html' : normalize(path).replace(/^\/+/, '');
    if (file.startsWith('..')) {
      res.writeHead(404).end();
      return;
    }
    try {
      let body = readFileSync(join(UI_DIST, file));
      // The bridge has to be in place before the interface's module runs.
      if (file === 'index.html') body = Buffer.from(body.toString().replace('<head>', '<head><script src="/bridge.js"></script>'));
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    stop: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}
