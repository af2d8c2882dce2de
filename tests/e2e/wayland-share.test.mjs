// Screen sharing on Wayland: the shell's portal client (PortalScreenCast, through the test program
// kinlet_portal_capture) asks a real desktop's portal for a screen cast and reads a frame from PipeWire
// while a window shows a known line; OCR reads the line back from that frame. Without a portal on the
// bus, or without a bus, the client says so at once.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startSessionBus } from './session-bus.mjs';
import { finished, missingPrograms, startWaylandDesktop } from './wayland-desktop.mjs';

const CAPTURE = resolve(process.env.KINLET_PORTAL_CAPTURE ?? '../../build/release/tests/rtc/kinlet_portal_capture');
const WIDTH = 800;
const HEIGHT = 600;
const LINE = 'Wayland share check 4711 quarn';

// A GTK window with LINE in a 15 px monospace font, and a spinner: the portal sends a frame only when
// the screen changes, so something on it keeps moving. Prints "drawn" once its first frame is painted.
const WINDOW = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
window = Gtk.Window(title='kinlet share probe')
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
label = Gtk.Label()
label.set_markup('<span font_family="monospace" size="%d">%s</span>' % (15 * 1024, GLib.markup_escape_text(sys.argv[1])))
spinner = Gtk.Spinner()
spinner.start()
box.pack_start(label, False, False, 40)
box.pack_start(spinner, False, False, 0)
window.add(box)
window.show_all()
clock = window.get_frame_clock()
def drawn(*_):
    print('drawn', flush=True)
    clock.disconnect(handler)
handler = clock.connect('after-paint', drawn)
Gtk.main()
`;

const words = (text) => text.split(/\s+/).filter(Boolean).join(' ');

describe('screen sharing through the desktop portal on Wayland', () => {
  before(() => {
    assert.deepEqual(missingPrograms(['tesseract', 'python3']), [], 'the Wayland desktop programs (scripts/deps/test-wayland-share.apt)');
    assert.ok(existsSync(CAPTURE), `${CAPTURE} is built`);
  });

  describe('on a desktop with the portal', () => {
    let desktop;
    before(async () => {
      desktop = await startWaylandDesktop({ width: WIDTH, height: HEIGHT });
    });
    after(() => desktop?.stop());

    it('finds the portal, and the cast it grants carries the screen as the user sees it', async () => {
      const available = await finished(desktop.runAs(CAPTURE, ['available']));
      assert.equal(available.stdout.trim(), 'available', available.stderr);

      const window = desktop.runAs('python3', ['-c', WINDOW, LINE]);
      const windowEnded = finished(window);
      await Promise.race([
        new Promise((done) => window.stdout.on('data', (chunk) => String(chunk).includes('drawn') && done())),
        windowEnded.then(({ code, stderr }) => assert.fail(`the window exited with ${code}: ${stderr}`)),
      ]);

      const png = join(desktop.home, 'frame.png');
      const capture = await finished(desktop.runAs(CAPTURE, ['capture', png]));
      assert.equal(capture.code, 0, capture.stderr);
      assert.match(capture.stdout, new RegExp(`^captured ${WIDTH}x${HEIGHT}$`, 'm'));

      const read = spawnSync('tesseract', [png, '-'], { encoding: 'utf8' });
      assert.equal(read.status, 0, read.stderr);
      assert.ok(words(read.stdout).includes(LINE), `OCR read: ${JSON.stringify(read.stdout)}`);
    });

    // Last here: the desktop is left without its portal. (xdg-desktop-portal-wlr 0.7 never closes a
    // session by itself: when its output goes, only the PipeWire stream ends.)
    it('tells the app once when the desktop ends the cast by itself (its portal goes away)', async () => {
      const capture = desktop.runAs(CAPTURE, ['watch', join(desktop.home, 'watched.png')]);
      const ended = finished(capture);
      await Promise.race([
        new Promise((done) => capture.stdout.on('data', (chunk) => String(chunk).includes('captured') && done())),
        ended.then(({ code, stderr }) => assert.fail(`the capture ended with ${code} before a frame: ${stderr}`)),
      ]);
      await desktop.stopPart('portal');
      const { code, stdout, stderr } = await ended;
      assert.equal(code, 0, stderr);
      assert.equal(stdout.match(/closed by the desktop/g)?.length, 1, stdout);
    });
  });

  describe('on a desktop where the user dismisses the sharing dialog', () => {
    let desktop;
    before(async () => {
      // The dialog answers with no output, as when the user closes it.
      desktop = await startWaylandDesktop({ width: WIDTH, height: HEIGHT, chooser: 'true' });
    });
    after(() => desktop?.stop());

    it('says that sharing was cancelled', async () => {
      const capture = await finished(desktop.runAs(CAPTURE, ['capture', join(desktop.home, 'frame.png')]));
      assert.equal(capture.code, 1);
      assert.equal(capture.stderr.trim(), 'error: Screen sharing was cancelled.');
    });
  });

  describe('without a portal', () => {
    let bareBus;
    before(async () => {
      bareBus = await startSessionBus();
    });
    after(() => bareBus?.stop());

    const cases = [
      { name: 'a session bus where no portal runs', bus: () => bareBus.address, error: /the desktop has no screen sharing portal/ },
      { name: 'no session bus at all', bus: () => 'unix:path=/nonexistent/kinlet-bus', error: /no session bus/ },
    ];
    for (const { name, bus, error } of cases) {
      it(`says it is unavailable, and starting fails with a readable error at once: ${name}`, async () => {
        const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus() };
        const available = await finished(spawn(CAPTURE, ['available'], { env }));
        assert.equal(available.stdout.trim(), 'unavailable', available.stderr);

        const began = Date.now();
        const capture = await finished(spawn(CAPTURE, ['capture', '/nonexistent/frame.png'], { env }));
        assert.equal(capture.code, 1);
        assert.match(capture.stderr, /^error: Screen sharing could not start: /m);
        assert.match(capture.stderr, error);
        assert.ok(Date.now() - began < 5000, `answered after ${Date.now() - began} ms`);
      });
    }
  });
});
