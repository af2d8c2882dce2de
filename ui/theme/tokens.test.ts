import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

import { tokenNames } from './testing/stylesheet';

const UI = join(__dirname, '..');

/** The interface's own TypeScript, tests and test helpers left out. */
function sources(dir = UI): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'node_modules' || entry.name === 'dist' || entry.name === 'testing' ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

function occurrences(pattern: RegExp): string[] {
  return sources().flatMap((path) => [...readFileSync(path, 'utf8').matchAll(pattern)].map((m) => `${relative(UI, path)}: ${m[0]}`));
}

describe('colour tokens', () => {
  it('names only custom properties the stylesheet declares', () => {
    const declared = new Set(tokenNames());
    const unknown = occurrences(/var\(--([\w-]+)\)/g).filter((found) => !declared.has(/var\(--([\w-]+)\)/.exec(found)![1]!));
    expect(unknown).toEqual([]);
  });

  it('leaves every colour value to the stylesheet', () => {
    expect(occurrences(/#[0-9a-f]{3,8}\b|\brgba?\(/gi)).toEqual([]);
  });
});
