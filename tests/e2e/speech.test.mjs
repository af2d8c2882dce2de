// Backend events reach the page: a transcription started from the page reports through the
// "transcription-status" and "transcription-error" events, with a private PulseAudio server as the
// microphone and speech models made for the test (no model hub here).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startApp, startXvfb, stopAll, stopProcess, tempHome, waitFor } from './harness.mjs';

const MODEL_TOOL = resolve(process.env.KINLET_WHISPER_BENCH ?? '../../build/release/bench/whisper/bench_whisper');

/** A private PulseAudio server with a silent virtual microphone. */
async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-e2e-pulse-'));
  mkdirSync(join(dir, 'runtime'));
  mkdirSync(join(dir, 'home'));
  const socket = join(dir, 'runtime/native');
  writeFileSync(
    join(dir, 'boot.pa'),
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
      'load-module module-null-sink sink_name=speech rate=16000 channels=1\nset-default-sink speech\n' +
      'load-module module-remap-source source_name=virtual_mic master=speech.monitor\nset-default-source virtual_mic\n',
  );
  const env = { HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'runtime'), PATH: '/usr/bin:/bin' };
  const child = spawn(
    'pulseaudio',
    ['--daemonize=no', '--system=false', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '-n', '-F',
      join(dir, 'boot.pa')],
    { env, stdio: 'ignore' },
  );
  const server = `unix:${socket}`;
  await waitFor(() => spawnSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: server } }).status === 0, 'pulseaudio');
  return {
    server,
    async stop() {
      await stopProcess(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('transcription events in the page', () => {
  let xvfb;
  let pulse;
  let app;
  let modelFile;
  before(async () => {
    xvfb = await startXvfb();
    pulse = await startPulse();
    const home = tempHome();
    modelFile = join(home, '.local/share/com.quarn.kinlet/models/ggml-tiny.en.bin');
    mkdirSync(join(modelFile, '..'), { recursive: true });
    writeFileSync(modelFile, Buffer.from('lmgg not really a model'));
    // No address would answer: the model on disk is what gets used.
    app = await startApp({
      display: xvfb.display,
      env: { HOME: home, PULSE_SERVER: pulse.server, QUARN_MODEL_URL: 'http://127.0.0.1:9/none.bin' },
    });
    await app.waitReady();
    await app.session.executeScript(`
      window.__seen = [];
      for (const name of ['transcription', 'transcription-status', 'transcription-error']) {
        window.__KINLET__.listen(name, (payload) => window.__seen.push([name, payload]));
      }`);
  });
  after(() => stopAll(app, pulse, xvfb));

  const seen = () => app.session.executeScript('return window.__seen');

  it('reports a model that cannot be loaded as an event, and a new start works at once', async () => {
    assert.deepEqual(await app.invoke('start_transcription'), { ok: true, value: null });
    const events = await waitFor(async () => {
      const all = await seen();
      return all.some(([name]) => name === 'transcription-error') && all;
    }, 'the transcription-error event');
    const [, message] = events.find(([name]) => name === 'transcription-error');
    assert.match(message, /^Failed to load model: /);
    assert.deepEqual(await app.invoke('stop_transcription'), { ok: false, value: 'Transcription is not running' });

    const made = spawnSync(MODEL_TOOL, ['--generate', modelFile, '--miniature'], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    assert.deepEqual(await app.invoke('start_transcription'), { ok: true, value: null });
    await waitFor(
      async () => (await seen()).some(([name, payload]) => name === 'transcription-status' && payload === 'running'),
      'the running status',
      30000,
    );
    assert.deepEqual(await app.invoke('start_transcription'), { ok: false, value: 'Transcription already running' });
    assert.deepEqual(await app.invoke('stop_transcription'), { ok: true, value: null });
    await waitFor(
      async () => (await seen()).some(([name, payload]) => name === 'transcription-status' && payload === 'stopped'),
      'the stopped status',
      30000,
    );
  });
});
