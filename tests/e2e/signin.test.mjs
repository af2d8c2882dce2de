// A new user signs in through the browser and lands in the main layout of the real app, against the
// real service with its development sign-in.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_BINARY, devToken, installDefaultBrowser, startApp, startService, startXvfb, stopAll, tempHome, waitFor } from './harness.mjs';

// An activity database as the network's recorder leaves it: one assistant reply in a project on a
// feature branch, stored a minute ago.
function writeActivityDatabase(home) {
  const dir = join(home, '.quarn-check');
  mkdirSync(dir, { recursive: true });
  const transcript = join(home, '.claude/projects/-work-orbit-lab/session-1.jsonl');
  const sql = `
    CREATE TABLE conversation_events (id INTEGER PRIMARY KEY, event_type TEXT, event_message TEXT,
      event_session_id TEXT, event_git_branch TEXT, event_model TEXT, event_timestamp TEXT,
      event_input_tokens INTEGER, event_output_tokens INTEGER, file_name TEXT, inserted_at TEXT);
    INSERT INTO conversation_events (event_type, event_message, event_session_id, event_git_branch, event_model,
      event_timestamp, event_input_tokens, event_output_tokens, file_name, inserted_at)
    VALUES ('human', 'add the orbit planner', 's1', 'feature/orbits', 'claude-sonnet-4', strftime('%Y-%m-%dT%H:%M:%SZ','now','-20 minutes'), 0, 0, '${transcript}', datetime('now','-20 minutes')),
           ('assistant', 'done', 's1', 'feature/orbits', 'claude-sonnet-4', strftime('%Y-%m-%dT%H:%M:%SZ','now','-1 minutes'), 1200, 300, '${transcript}', datetime('now','-1 minutes'));`;
  const made = spawnSync('sqlite3', [join(dir, 'quarn_check.db')], { input: sql, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
}

describe('browser sign-in', () => {
  let xvfb;
  let service;
  let app;
  let home;
  before(async () => {
    xvfb = await startXvfb();
    service = await startService();
    home = tempHome();
    installDefaultBrowser(home, resolve('fake-browser.mjs'));
    writeActivityDatabase(home);
    app = await startApp({
      display: xvfb.display,
      env: {
        HOME: home,
        QUARN_SERVICE_ORIGIN: service.origin,
        KINLET_FAKE_BROWSER_LOG: join(home, 'browser.log'),
        KINLET_FAKE_BROWSER_HANDLE: 'e2e-builder',
      },
    });
    await app.waitReady();
  });
  after(() => stopAll(app, service, xvfb));

  it('goes from the sign-in screen through the browser to the main layout', async () => {
    const button = await app.session.findElement({ css: '[data-testid="sign-in-button"]' });
    assert.equal(await button.getText(), 'Sign in with GitHub');
    await button.click();
    await waitFor(
      async () => existsSync(join(home, 'browser.log')) && readFileSync(join(home, 'browser.log'), 'utf8').includes('callback 200'),
      'the browser to complete the sign-in',
      30000,
    );
    await waitFor(
      () => app.session.executeScript("return document.querySelector('[data-testid=\"main-layout\"]') !== null"),
      'the main layout',
      10000,
    );
    const stored = JSON.parse(readFileSync(join(home, '.quarn/auth.json'), 'utf8'));
    assert.equal(stored.handle, 'e2e-builder');
    // The window's process starts with GL off; the browser it opens gets the desktop's environment.
    assert.match(readFileSync(join(home, 'browser.log'), 'utf8'), /^environment GDK_GL= __EGL_VENDOR_LIBRARY_DIRS=$/m);
    assert.equal(await app.session.executeScript("return localStorage.getItem('kinlet_handle')"), 'e2e-builder');
  });

  it('publishes what the user is working on, read from the activity database', async () => {
    const profile = JSON.parse(
      spawnSync(APP_BINARY, ['--invoke', 'extract_coding_context'], { env: { ...process.env, HOME: home }, encoding: 'utf8' })
        .stdout,
    );
    assert.equal(profile.branch, 'feature/orbits');
    assert.ok(profile.active_project, 'the profile names a project');
    const token = await devToken(service.origin, 'e2e-watcher');
    const entry = await waitFor(
      async () => {
        const answer = await fetch(`${service.origin}/api/v2/presence`, { headers: { authorization: `Bearer ${token}` } });
        const presence = await answer.json();
        return (presence.active ?? []).find((p) => p.handle === 'e2e-builder' && p.workingOn !== undefined);
      },
      'the app to publish its presence',
      20000,
      250,
    );
    assert.equal(entry.workingOn, `${profile.active_project} on feature/orbits`);
  });

  it('signs out back to the sign-in screen', async () => {
    await (await app.session.findElement({ css: '[data-testid="roster-title"]' })).click();
    await (await app.session.findElement({ css: '[data-testid="sign-out"]' })).click();
    await (await app.session.findElement({ css: '[data-testid="sign-out-confirm"]' })).click();
    await waitFor(
      () => app.session.executeScript("return document.querySelector('[data-testid=\"sign-in-screen\"]') !== null"),
      'the sign-in screen',
    );
    assert.equal(existsSync(join(home, '.quarn/auth.json')), false);
    assert.equal(await app.session.executeScript("return localStorage.getItem('kinlet_handle')"), null);
  });
});
