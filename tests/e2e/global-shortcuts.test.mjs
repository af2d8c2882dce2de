// Super+Shift+V on a Wayland session: the app asks the desktop portal's GlobalShortcuts for it
// (a session, then the shortcut bound with its preferred trigger) and each press the portal reports
// hides or shows the window. No real GlobalShortcuts portal runs here: stand-in-portal.py stands in
// for it on the test's private session bus, records what it was asked and plays the presses. Where
// the desktop has no such portal, or does not bind the keys, the app runs on and says how to bind
// `quarn-kinlet --toggle` instead. The app draws on a headless weston through GDK's Wayland backend.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import dbus from 'dbus-next';

import { startApp, startWeston, stopAll, stopProcess, waitFor } from './harness.mjs';
import { startSessionBus } from './session-bus.mjs';

const STAND_IN = fileURLToPath(new URL('./stand-in-portal.py', import.meta.url));
const SHORTCUT_ID = 'toggle-window';
const TOGGLE_ADVICE = /running without Super\+Shift\+V \(bind `quarn-kinlet --toggle` instead\)/;

/**
 * The stand-in portal on the bus at `address`, ending BindShortcuts as `answer` says ("bind",
 * "unbound", "cancel" or "absent"); `calls()` answers what it was asked, `press(id)` plays a press of a bound
 * shortcut and answers how many sessions it reached.
 */
async function startStandInPortal(address, answer) {
  const child = spawn('/usr/bin/python3', [STAND_IN, '--answer', answer], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((done, fail) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('ready\n')) done();
    });
    child.once('exit', (code) => fail(new Error(`the stand-in portal exited with ${code}`)));
  });
  const bus = dbus.sessionBus({ busAddress: address });
  const control = async (member, signature = '', body = []) =>
    (
      await bus.call(
        new dbus.Message({
          destination: 'org.freedesktop.portal.Desktop',
          path: '/org/quarn/kinlet/StandInPortal',
          interface: 'org.quarn.kinlet.StandInPortal',
          member,
          signature,
          body,
        }),
      )
    ).body[0];
  return {
    calls: async () => JSON.parse(await control('Calls')),
    press: (id) => control('Press', 's', [id]),
    async stop() {
      bus.disconnect();
      await stopProcess(child);
    },
  };
}

describe('the global shortcut through the desktop portal on Wayland', () => {
  let weston;
  before(async () => {
    weston = await startWeston();
  });
  after(() => stopAll(weston));

  /** Runs `use` with the app on its own session bus, with the stand-in portal answering `answer` (none: no portal). */
  async function withApp(answer, use) {
    const bus = await startSessionBus();
    let portal;
    let app;
    try {
      if (answer) portal = await startStandInPortal(bus.address, answer);
      app = await startApp({ display: weston.display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } });
      await app.waitReady();
      await use(app, portal);
    } finally {
      await stopAll(app, portal, bus);
    }
  }

  const visibility = (app) => app.session.executeScript('return document.visibilityState');

  it('binds Show or hide Quarn Kinlet to LOGO+SHIFT+v, and each press hides or shows the window', async () => {
    await withApp('bind', async (app, portal) => {
      const bind = await waitFor(async () => (await portal.calls()).find((call) => call.method === 'BindShortcuts'), 'the shortcut to be bound');
      const calls = await portal.calls();
      const created = calls.find((call) => call.method === 'CreateSession');
      assert.ok(created, 'a session was created first');
      assert.equal(bind.sender, created.sender, 'by the same client');
      const [session, shortcuts, parentWindow] = bind.args;
      assert.match(session, /^\/org\/freedesktop\/portal\/desktop\/session\/.+\/.+$/);
      assert.equal(session.split('/').pop(), created.args[0].session_handle_token, 'the session the portal created');
      assert.deepEqual(shortcuts, [[SHORTCUT_ID, { description: 'Show or hide Quarn Kinlet', preferred_trigger: 'LOGO+SHIFT+v' }]]);
      assert.equal(parentWindow, '');

      assert.equal(await visibility(app), 'visible');
      assert.equal(await portal.press(SHORTCUT_ID), 1, 'the press reached the app');
      await waitFor(async () => (await visibility(app)) === 'hidden', 'a press to hide the window');
      assert.equal(await portal.press(SHORTCUT_ID), 1);
      await waitFor(async () => (await visibility(app)) === 'visible', 'a second press to show it again');
      // The binding was answered before any press: had it failed, the advice would be said by now.
      assert.doesNotMatch(app.driverLog(), TOGGLE_ADVICE);
    });
  });

  const withoutShortcut = [
    { name: 'without a portal', answer: undefined, why: /the desktop portal offers no global shortcuts: .*ServiceUnknown/ },
    { name: 'with a portal that has no global shortcuts', answer: 'absent', why: /the desktop portal offers no global shortcuts: .*Unknown(Object|Interface|Method)/ },
    { name: 'when the user cancels the portal\'s dialog', answer: 'cancel', why: /the desktop's dialog was cancelled/ },
    { name: 'when the desktop binds no keys to it', answer: 'unbound', why: /the desktop bound no keys to Show or hide Quarn Kinlet/ },
  ];
  for (const { name, answer, why } of withoutShortcut) {
    it(`runs on and says how to bind --toggle ${name}`, async () => {
      await withApp(answer, async (app, portal) => {
        const said = await waitFor(() => app.driverLog().split('\n').find((line) => TOGGLE_ADVICE.test(line)), 'the advice to bind --toggle');
        assert.match(said, why);
        assert.equal(await visibility(app), 'visible', 'the window is there all the same');
        if (portal) assert.equal(await portal.press(SHORTCUT_ID), 0, 'nothing was bound to press');
      });
    });
  }
});
