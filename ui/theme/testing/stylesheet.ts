// The colours as theme/tokens.css declares them, for tests: jsdom keeps a style's var() as written
// and computes none, so a test resolves it here to the colour a browser would show.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { parseColor } from './contrast';

const SHEET = readFileSync(join(__dirname, '../tokens.css'), 'utf8');
const declared = new Map([...SHEET.matchAll(/--([\w-]+):\s*([^;]+);/g)].map(([, name, value]) => [name!, value!.trim()]));
const VAR = /var\(--([\w-]+)\)/g;

/** Every custom property the stylesheet declares, without its leading "--". */
export function tokenNames(): string[] {
  return [...declared.keys()];
}

/** A CSS value with each var() replaced by what the stylesheet declares, through any chain of them. */
export function resolveVars(value: string, seen: ReadonlySet<string> = new Set()): string {
  return value.replace(VAR, (_, name: string) => {
    const found = declared.get(name);
    if (found === undefined) throw new Error(`--${name} is not declared in tokens.css`);
    if (seen.has(name)) throw new Error(`--${name} refers to itself`);
    return resolveVars(found, new Set([...seen, name]));
  });
}

/** The value of the custom property `--name`. */
export function tokenValue(name: string): string {
  return resolveVars(`var(--${name})`);
}

/** An opaque colour as a browser's computed style writes it: "rgb(34, 197, 94)". */
export function renderedColor(value: string): string {
  return `rgb(${parseColor(resolveVars(value)).join(', ')})`;
}
