// A newer release offered by the service's update endpoint shows the update banner; a click
// downloads it, checks its minisign signature against the configured key, installs it over the
// running program and restarts. The program under test is a copy, so the build is never replaced.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_BINARY, startApp, startService, startXvfb, tempHome, waitFor } from './harness.mjs';

const MARKER = Buffer.from('\nkinlet-e2e-release-0.6.0\n');

function signedRelease(dir, payload) {
  const made = spawnSync('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')], {
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
  writeFileSync(join(dir, 'payload'), payload);
  // The signed trusted comment says what the release is; the updater refuses any other product,
  // version or target.
  const signed = spawnSync(
    'minisign',
    ['-S', '-s', join(dir, 'key.sec'), '-t', 'quarn-kinlet 0.6.0 linux-x86_64', '-m', join(dir, 'payload')],
    { encoding: 'utf8' },
  );
  assert.equal(signed.status, 0, signed.stderr);
  return {
    publicKey: readFileSync(join(dir, 'key.pub'), 'utf8').trim().split('\n').pop(),
    signature: readFileSync(join(dir, 'payload.minisig'), 'utf8'),
  };
}

describe('signed self-update', () => {
  let xvfb;
  let service;
  let downloads;
  let app;
  let work;
  let installed;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'kinlet-e2e-update-'));
    installed = join(work, 'bin/quarn-kinlet');
    mkdirSync(join(work, 'bin'));
    copyFileSync(APP_BINARY, installed);
    // The program finds its speech libraries beside it, in ../lib/quarn-kinlet.
    symlinkSync(join(dirname(APP_BINARY), '../lib'), join(work, 'lib'));
    const payload = Buffer.concat([readFileSync(APP_BINARY), MARKER]);
    const { publicKey, signature } = signedRelease(work, payload);

    downloads = createServer((req, res) => res.end(req.url === '/quarn-kinlet-0.6.0' ? payload : ''));
    await new Promise((r) => downloads.listen(0, '127.0.0.1', r));
    const releases = join(work, 'releases');
    mkdirSync(releases);
    writeFileSync(
      join(releases, '0.6.0.json'),
      JSON.stringify({
        version: '0.6.0',
        notes: 'end-to-end release',
        pub_date: '2026-12-15T00:00:00Z',
        platforms: {
          'linux-x86_64': { url: `http://127.0.0.1:${downloads.address().port}/quarn-kinlet-0.6.0`, signature },
        },
      }),
    );
    xvfb = await startXvfb();
    service = await startService(['--releases', releases]);
    const home = tempHome();
    const answer = await fetch(`${service.origin}/api/auth/dev`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ handle: 'e2e-updater', redirect: 'http://127.0.0.1:9/callback' }),
      redirect: 'manual',
    });
    const token = new URL(answer.headers.get('location')).searchParams.get('token');
    mkdirSync(join(home, '.quarn'));
    writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token, handle: 'e2e-updater' }));
    app = await startApp({
      display: xvfb.display,
      binary: installed,
      env: { HOME: home, QUARN_SERVICE_ORIGIN: service.origin, QUARN_UPDATE_PUBKEY: publicKey },
    });
    await app.waitReady();
  });
  after(async () => {
    await app?.stop();
    // The restarted program is no longer the driver's to end.
    spawnSync('pkill', ['-f', installed]);
    downloads?.close();
    await service?.stop();
    await xvfb?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('offers the newer release and installs it on a click', async () => {
    const banner = await waitFor(
      async () => {
        const found = await app.session.findElements({ css: '[data-testid="update-banner"]' });
        return found[0];
      },
      'the update banner',
      20000,
    );
    assert.equal(await banner.getText(), 'v0.6.0 available \u2014 click to install');
    await banner.click();
    await waitFor(() => readFileSync(installed).subarray(-MARKER.length).equals(MARKER), 'the release to be installed', 30000);
  });
});
