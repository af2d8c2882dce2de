// The people of a call test or benchmark: signed-in apps with a private PulseAudio server as their
// sound card, and the page helpers both use to drive their screens (pairing from the roster, reading
// and clicking elements by test id).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { startChromium, toneFile } from '../rtc/harness.mjs';
import { startBrowserUi } from './browser-ui.mjs';
import { devToken, startApp, tempHome, waitFor } from './harness.mjs';

const MODEL_TOOL = resolve(process.env.KINLET_WHISPER_BENCH ?? '../../build/release/bench/whisper/bench_whisper');

// Nothing answers there: the apps gather their own addresses only, which is all a call on one machine needs.
export const QUIET_STUN = `stun:${process.env.KINLET_RTC_ADDRESS ?? '127.0.0.1'}:3479`;

/**
 * The app signed in as `handle`, playing what it hears on the PulseAudio sink `sink`, without a
 * camera. `speechModel`: a speech model made for the test is in place (there is no model hub here),
 * so a transcription starts and listens.
 */
export async function startCaller(xvfb, bus, service, pulse, handle, sink, { speechModel = true } = {}) {
  const home = tempHome();
  mkdirSync(join(home, '.quarn'), { recursive: true });
  writeFileSync(join(home, '.quarn/auth.json'), JSON.stringify({ token: await devToken(service.origin, handle), handle }));
  if (speechModel) {
    const model = join(home, '.local/share/com.quarn.kinlet/models/ggml-tiny.en.bin');
    mkdirSync(join(model, '..'), { recursive: true });
    const made = spawnSync(MODEL_TOOL, ['--generate', model, '--miniature'], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
  }
  const app = await startApp({
    display: xvfb.display,
    env: {
      HOME: home,
      QUARN_SERVICE_ORIGIN: service.origin,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      NO_AT_BRIDGE: '1',
      QUARN_RTC_CAMERA: 'none',
      PULSE_SINK: sink,
      QUARN_MODEL_URL: 'http://127.0.0.1:9/none.bin',
      ...pulse.env,
    },
  });
  // The home was made here, so it goes with the app.
  const stopApp = app.stop;
  app.stop = async () => {
    await stopApp();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await app.waitReady();
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

/**
 * Chromium running the same interface, signed in as `handle` and ready: its sound on `pulse`'s
 * chromium_out sink, a tone (written into `scratch`) as its microphone. `display` and `extraArgs` as
 * startChromium takes them. Answers `{ ui, chromium }`, both to be stopped.
 */
export async function startBrowserCaller(service, pulse, handle, scratch, { display, extraArgs } = {}) {
  const ui = await startBrowserUi(service.origin, handle, await devToken(service.origin, handle));
  const chromium = await startChromium({ env: { ...pulse.env, PULSE_SINK: 'chromium_out' }, audioFile: toneFile(scratch), display, extraArgs });
  await chromium.session.get(ui.url);
  await waitFor(async () => (await chromium.session.executeScript('return document.documentElement.dataset.kinletReady')) === '1', 'the interface in the browser');
  return { ui, chromium };
}

export const byTest = (id) => `[data-testid="${id}"]`;
export const count = (app, css) => app.session.executeScript('return document.querySelectorAll(arguments[0]).length', css);
export const text = (app, css) =>
  app.session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
export const click = async (app, css) => (await app.session.findElement({ css })).click();
/** Settings, opened from the roster's menu as a user does. */
export async function openSettings(app) {
  await click(app, byTest('roster-title'));
  await click(app, byTest('menu-settings'));
  await waitFor(async () => (await count(app, byTest('settings-view'))) === 1, 'the settings');
}
/** "1:05" → 65. */
export const seconds = (duration) => (duration ?? '0:00').split(':').reduce((total, part) => total * 60 + Number(part), 0);

const rowOf = (handle) => `[data-testid="roster-row"][data-handle="${handle}"]`;

/** Both click Pair on each other's row; `first` asks first. Each side is anything with a WebDriver `session`. */
export async function pair(first, firstHandle, second, secondHandle) {
  await waitFor(async () => (await count(first, `${rowOf(secondHandle)} ${byTest('row-pair')}`)) === 1, `@${secondHandle} on the roster`, 20000);
  await click(first, `${rowOf(secondHandle)} ${byTest('row-pair')}`);
  await waitFor(async () => (await count(second, `${rowOf(firstHandle)} ${byTest('row-pair')}`)) === 1, `@${firstHandle} on the roster`, 20000);
  await click(second, `${rowOf(firstHandle)} ${byTest('row-pair')}`);
  await waitFor(async () => (await count(second, byTest('paired-call'))) === 1, 'the paired card');
}
