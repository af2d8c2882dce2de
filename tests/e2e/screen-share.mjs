// What the screen-sharing tests share and how they read it back: a window of known code lines, the
// viewer window found by its title, its picture read by OCR, and the X11 connections a process holds
// (a capture opens one of its own, so their number tells whether anything is being captured).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { stopProcess, waitFor } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

/** Code as a pairing partner would share it: words, names and numbers OCR can be held to. */
export const SHARED_LINES = ['fn render_frame(viewer: Window, width: u32) -> Frame {', '    let pixels = capture(screen, 1920, 1080);', '    return encode(pixels, quality_text);'];

/** The words of `text`: runs of letters and digits, in order. */
export const wordsOf = (text) => text.match(/[A-Za-z0-9]+/g) ?? [];

/**
 * A window titled `title` showing `lines`; `show(lines)` puts others in their place, and `stop()` closes
 * it as its program ending would.
 */
export async function showShareTarget(display, title, lines = SHARED_LINES) {
  const child = spawn('/usr/bin/python3', [join(HERE, 'share-target.py'), title, ...lines], {
    env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let said = '';
  child.stdout.on('data', (chunk) => (said += chunk));
  await new Promise((done, fail) => {
    child.stdout.on('data', () => said.includes('shown') && done());
    child.once('exit', (code) => fail(new Error(`the window to share exited with ${code}`)));
  });
  await waitFor(() => windowIds(display, `^${title}$`).length === 1, `the window "${title}" mapped`);
  let updates = 0;
  return {
    show: async (others) => {
      updates += 1;
      child.stdin.write(`${JSON.stringify(others)}\n`);
      await waitFor(() => said.split('updated').length > updates, `the window "${title}" showing new lines`);
    },
    stop: () => stopProcess(child),
  };
}

export function windowIds(display, name) {
  const found = spawnSync('xdotool', ['search', '--name', name], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return found.stdout.split('\n').filter(Boolean);
}

/**
 * The text OCR reads in the X11 window `id` (or the region `crop`, "WxH+X+Y", of it), enlarged three
 * times first as a person leaning in would: Tesseract is trained on print, not 12-px screen text.
 */
export function readWindowText(display, id, crop = null) {
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-ocr-'));
  try {
    const shot = join(dir, 'shot.png');
    if (!grabWindow(display, id, shot)) return '';
    if (crop) spawnSync('convert', [shot, '-crop', crop, '+repage', shot], { timeout: 10000 });
    return readImageText(shot, dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Saves what the X11 window `id` shows now as the PNG `file`; false when it could not be read. */
export function grabWindow(display, id, file) {
  const grabbed = spawnSync('/usr/bin/python3', [join(HERE, 'grab-window.py'), id, file], { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return grabbed.status === 0;
}

/** The text OCR reads in the PNG `file`. */
export function readImageText(file, scratch) {
  const large = join(scratch, 'large.png');
  spawnSync('convert', [file, '-resize', '300%', '-colorspace', 'Gray', large], { timeout: 10000 });
  const read = spawnSync('tesseract', [large, '-', '--psm', '6'], { encoding: 'utf8', timeout: 20000 });
  return read.status === 0 ? read.stdout : '';
}

/** How many of `expected`'s words OCR found in `text`, in order (a longest common subsequence). */
export function wordsMatched(text, expected) {
  const got = wordsOf(text);
  const want = expected.flatMap(wordsOf);
  const table = Array.from({ length: want.length + 1 }, () => new Array(got.length + 1).fill(0));
  for (let i = 1; i <= want.length; i += 1) {
    for (let j = 1; j <= got.length; j += 1) {
      table[i][j] = want[i - 1] === got[j - 1] ? table[i - 1][j - 1] + 1 : Math.max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return { matched: table[want.length][got.length], of: want.length };
}

/** The X11 connections process `pid` holds to the X server of `display`. */
export function x11Connections(pid, display) {
  const listed = spawnSync('ss', ['-xpn'], { encoding: 'utf8' }).stdout.split('\n');
  const server = new Set();
  const mine = [];
  const socket = `.X11-unix/X${display.replace(/^:/, '')}`;
  for (const line of listed) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8) continue;
    const [local, localInode, , peerInode] = fields.slice(4, 8);
    // The server's end of each connection is named by the display's socket.
    if (local.endsWith(socket)) server.add(localInode);
    if (line.includes(`pid=${pid},`)) mine.push(peerInode);
  }
  return mine.filter((inode) => server.has(inode)).length;
}
