// Releases made by scripts/release, offered by the real service from its releases directory, are
// installed by the app's updater; a release whose description was edited afterwards (another
// version, or a build for another target moved under this one) is refused and installs nothing.
// KINLET_BIN may name a packaged binary (the package stage passes the one from the .deb).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_BINARY, startApp, startService, startXvfb, waitFor } from './harness.mjs';

const RELEASE_SCRIPT = resolve('../../scripts/release');
const TARGET = `linux-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;
// A program that reports a newer version than the one under test, as the next build would.
const NEXT_BUILD = '#!/bin/sh\necho "quarn-kinlet 0.6.0"\n';

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

describe('releases made by scripts/release', () => {
  let work;
  let installed;
  let original;
  let downloads;
  let served;
  let releasesDir;
  let xvfb;
  let service;
  let app;

  // Runs scripts/release into a fresh directory; answers that directory.
  function makeRelease(name, target) {
    const out = join(work, name);
    const program = join(work, 'next-build');
    writeFileSync(program, NEXT_BUILD, { mode: 0o755 });
    const baseUrl = `http://127.0.0.1:${downloads.address().port}/${name}`;
    run(RELEASE_SCRIPT, ['--key', join(work, 'key.sec'), '--base-url', baseUrl, '--binary', program,
      '--target', target, '--notes', name, '--out', out]);
    return out;
  }

  // Puts one release description in the service's releases directory (and nothing else).
  function offer(description) {
    rmSync(releasesDir, { recursive: true, force: true });
    mkdirSync(releasesDir);
    writeFileSync(join(releasesDir, `${description.version}.json`), JSON.stringify(description));
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'kinlet-e2e-release-'));
    installed = join(work, 'bin/quarn-kinlet');
    mkdirSync(join(work, 'bin'));
    copyFileSync(APP_BINARY, installed);
    // The program finds its speech libraries beside it, in ../lib/quarn-kinlet.
    symlinkSync(join(dirname(APP_BINARY), '../lib'), join(work, 'lib'));
    original = readFileSync(installed);
    run('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')]);
    const publicKey = readFileSync(join(work, 'key.pub'), 'utf8').trim().split('\n').pop();

    downloads = createServer((req, res) => {
      const [, dir, file] = req.url.split('/');
      try {
        res.end(readFileSync(join(work, basename(dir), basename(file))));
        served.push(req.url);
      } catch {
        res.statusCode = 404;
        res.end();
      }
    });
    await new Promise((r) => downloads.listen(0, '127.0.0.1', r));
    releasesDir = join(work, 'releases');
    mkdirSync(releasesDir);
    xvfb = await startXvfb();
    service = await startService(['--releases', releasesDir]);
    app = await startApp({
      display: xvfb.display,
      binary: installed,
      env: { QUARN_SERVICE_ORIGIN: service.origin, QUARN_UPDATE_PUBKEY: publicKey },
    });
    await app.waitReady();
  });
  after(async () => {
    await app?.stop();
    downloads?.close();
    await service?.stop();
    await xvfb?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const description = (out, version) => JSON.parse(readFileSync(join(out, `${version}.json`), 'utf8'));

  // Edited descriptions first: each must leave the installed program as it was.
  const refused = [
    {
      name: 'version-edited',
      edit: (out) => ({ ...description(out, '0.6.0'), version: '0.7.0' }),
      offered: '0.7.0',
      reason: 'offered as version 0.7.0 but is signed as version 0.6.0',
    },
    {
      name: 'target-edited',
      edit: (out) => {
        const made = description(out, '0.6.0');
        return { ...made, platforms: { [TARGET]: Object.values(made.platforms)[0] } };
      },
      target: 'linux-otherarch',
      offered: '0.6.0',
      reason: `it is built for linux-otherarch, not for this system (${TARGET})`,
    },
  ];
  for (const c of refused) {
    it(`refuses a release whose description was edited: ${c.name}`, async () => {
      served = [];
      offer(c.edit(makeRelease(c.name, c.target ?? TARGET)));
      const check = await app.invoke('shell:updater.check');
      assert.equal(check.ok, true, JSON.stringify(check.value));
      assert.equal(check.value?.version, c.offered);
      const install = await app.invoke('shell:updater.download_and_install');
      assert.equal(install.ok, false);
      assert.match(String(install.value), new RegExp(c.reason.replace(/[().]/g, '\\$&')));
      assert.equal(served.length, 1, 'the updater downloads the release once');
      assert.ok(readFileSync(installed).equals(original), 'the installed program changed');
    });
  }

  it('installs a release as scripts/release made it', async () => {
    served = [];
    const out = makeRelease('as-made', TARGET);
    const made = description(out, '0.6.0');
    assert.match(made.platforms[TARGET].signature, /^untrusted comment: .*\n.*\ntrusted comment: quarn-kinlet 0\.6\.0 /);
    offer(made);
    const check = await app.invoke('shell:updater.check');
    assert.deepEqual([check.ok, check.value?.version, check.value?.notes], [true, '0.6.0', 'as-made']);
    const install = await app.invoke('shell:updater.download_and_install');
    assert.equal(install.ok, true, JSON.stringify(install.value));
    await waitFor(() => readFileSync(installed, 'utf8') === NEXT_BUILD, 'the release to be installed');
    assert.equal(run(installed, ['--version']).trim(), 'quarn-kinlet 0.6.0');
  });
});
