// What leaves the machine, and the account itself, with a real app and the real service: every
// request the app sends goes through a recording proxy, so a project the user hid is shown never to
// leave; the export lands in the downloads folder as one file; deleting the account ends the sign-in
// and leaves the other person's conversation with a deleted user.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { byTest, click, count, openSettings, text } from './call-people.mjs';
import { devToken, saveScreenshot, serviceCall, serviceRequest, startService, startSignedInApp, startXvfb, stopAll, waitFor } from './harness.mjs';
import { startRecordingProxy } from './recording-proxy.mjs';
import { startSessionBus } from './session-bus.mjs';

const MAKE_ACTIVITY_DB = resolve(process.env.KINLET_MAKE_ACTIVITY_DB ?? '../../build/release/tests/context_extractor/fixture/kinlet_make_activity_db');
const ANN = 'acct-ann';
const BEN = 'acct-ben';
// Names no other part of a request could contain by chance.
const PROJECT = 'zanzibarvault';
const BRANCH = 'quokka-branch-7';

/** An agent history whose every session is in PROJECT on BRANCH. */
function writeActivity(home) {
  const db = join(home, '.quarn-check/quarn_check.db');
  mkdirSync(join(home, '.quarn-check'), { recursive: true });
  execFileSync(MAKE_ACTIVITY_DB, [db, '300', '2']);
  execFileSync('python3', [
    '-c',
    `import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE conversation_events SET event_git_branch = ?, file_name = '/home/dev/.claude/projects/-home-dev-Projects-' || ? || '/' || event_session_id || '.jsonl'", (sys.argv[2], sys.argv[3]))
db.commit()`,
    db,
    BRANCH,
    PROJECT,
  ]);
}

const names = (record) => [PROJECT, BRANCH].filter((name) => `${record.url}\n${record.body}`.includes(name));

describe('privacy and the account', () => {
  let xvfb;
  let buses = [];
  let service;
  let proxy;
  let ann;

  before(async () => {
    xvfb = await startXvfb();
    buses = [await startSessionBus()];
    service = await startService();
    proxy = await startRecordingProxy(service.origin);
    ann = await startSignedInApp({
      display: xvfb.display,
      bus: buses[0],
      serviceOrigin: proxy.origin,
      tokenOrigin: service.origin,
      handle: ANN,
      prepareHome: writeActivity,
    });
  });
  after(() => stopAll(ann, proxy, service, ...buses, xvfb));

  const published = (from) => proxy.records.slice(from).filter((r) => r.method === 'POST' && /^\/api\/(v2\/)?presence\b/.test(r.url));

  it('never sends a hidden project’s name or branch once hidden, in any request', async () => {
    // Before it is hidden the project is published, so the fixture really names it.
    await waitFor(() => published(0).some((r) => names(r).includes(PROJECT)), 'the project published', 30000);

    await openSettings(ann);
    const project = `${byTest('privacy-project')}[data-project="${PROJECT}"]`;
    await waitFor(async () => (await count(ann, project)) === 1, 'the project listed in Settings');
    const mark = proxy.records.length;
    await click(ann, `${project} ${byTest('privacy-project-toggle')}`);
    await click(ann, byTest('hide-branches'));
    await waitFor(async () => (await text(ann, byTest('privacy-preview'))).includes('a private project'), 'the preview private');
    await saveScreenshot(ann, 'settings-private-project');

    // The change is published at once; going live then shares nothing of the project either.
    await waitFor(() => published(mark).length > 0, 'a publish after hiding', 20000);
    await click(ann, byTest('back'));
    await click(ann, byTest('roster-title'));
    await click(ann, byTest('menu-go-live'));
    await waitFor(() => proxy.records.slice(mark).some((r) => r.url.startsWith('/api/watch') || r.url.startsWith('/api/live')), 'the broadcast started', 20000);
    await waitFor(() => published(mark).length > 1, 'a second publish', 60000);

    const benToken = await devToken(service.origin, BEN);
    const board = await serviceCall(service.origin, benToken, 'GET', '/api/v2/presence');
    const entry = [...(board.active ?? []), ...(board.away ?? [])].find((e) => e.handle === ANN);
    assert.ok(entry, 'Ann is online for Ben');
    assert.equal(entry.workingOn, 'a private project');

    const leaks = proxy.records.slice(mark).filter((r) => names(r).length > 0);
    assert.deepEqual(leaks.map((r) => `${r.method} ${r.url}: ${names(r).join(', ')}`), []);
  });

  it('exports everything the service holds about Ann into her downloads folder', async () => {
    const benToken = await devToken(service.origin, BEN);
    await serviceCall(service.origin, benToken, 'POST', '/api/messages', { from: BEN, to: ANN, body: 'export me' });
    await openSettings(ann);
    await click(ann, byTest('export-data'));
    await waitFor(async () => (await count(ann, byTest('export-saved'))) === 1, 'the export saved', 20000);
    const saved = (await text(ann, byTest('export-saved'))).replace(/^Saved to /, '');
    assert.equal(saved, join(ann.home, 'Downloads', `quarn-${ANN}-export.json`));
    const exported = JSON.parse(readFileSync(saved, 'utf8'));
    assert.equal(exported.profile.handle, ANN);
    assert.ok(JSON.stringify(exported.messages).includes('export me'), 'Ben’s message is in the export');
  });

  it('deletes Ann’s account: her sign-in ends, and Ben’s conversation shows a deleted user', async () => {
    const benToken = await devToken(service.origin, BEN);
    await click(ann, byTest('delete-account'));
    const field = await ann.session.findElement({ css: byTest('delete-account-handle') });
    await field.sendKeys(ANN);
    await saveScreenshot(ann, 'settings-delete-account');
    await click(ann, byTest('delete-account-submit'));
    await waitFor(async () => (await count(ann, byTest('account-deleted'))) === 1, 'the sign-in screen saying the account is gone', 20000);

    assert.ok(!existsSync(join(ann.home, '.quarn/auth.json')), 'the sign-in is forgotten here');
    const { threads } = await serviceCall(service.origin, benToken, 'GET', `/api/messages?user=${BEN}`);
    assert.ok(!JSON.stringify(threads).includes(ANN), JSON.stringify(threads));
    assert.deepEqual(threads.map((t) => t.displayName), ['deleted user']);
    const written = await serviceRequest(service.origin, benToken, 'POST', '/api/messages', { from: BEN, to: ANN, body: 'still there?' });
    assert.equal(written.status, 404);
  });
});
