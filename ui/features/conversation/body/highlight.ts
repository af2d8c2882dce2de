// Syntax colouring for code blocks, fetched only when a message first shows code: the highlighter and
// each language are separate chunks, so the first paint does not pay for them. The result is a tree of
// spans with class names (never HTML text), which the code block draws as elements.
import type { Root } from 'hast';
import type { LanguageFn } from 'highlight.js';

type Grammar = () => Promise<{ default: LanguageFn }>;

// The languages developers paste most; anything else shows as plain monospace text.
const GRAMMARS: Record<string, Grammar> = {
  typescript: () => import('highlight.js/lib/languages/typescript'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  python: () => import('highlight.js/lib/languages/python'),
  bash: () => import('highlight.js/lib/languages/bash'),
  json: () => import('highlight.js/lib/languages/json'),
  go: () => import('highlight.js/lib/languages/go'),
  rust: () => import('highlight.js/lib/languages/rust'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  diff: () => import('highlight.js/lib/languages/diff'),
};

const ALIASES: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  mjs: 'javascript',
  py: 'python',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  golang: 'go',
  rs: 'rust',
  h: 'c',
  'c++': 'cpp',
  cc: 'cpp',
  hpp: 'cpp',
  patch: 'diff',
};

/** The grammar a fence's info word names, or null when it names none of the loaded languages. */
export function grammarName(info: string | undefined): string | null {
  const word = (info ?? '').trim().split(/\s+/)[0]!.toLowerCase();
  const name = ALIASES[word] ?? word;
  return name in GRAMMARS ? name : null;
}

type Highlighter = ReturnType<typeof import('lowlight').createLowlight>;
let highlighter: Promise<Highlighter> | null = null;
const registered = new Map<string, Promise<void>>();

function loadHighlighter(): Promise<Highlighter> {
  highlighter ??= import('lowlight').then(({ createLowlight }) => createLowlight());
  return highlighter;
}

function loadGrammar(lowlight: Highlighter, name: string): Promise<void> {
  let loading = registered.get(name);
  if (!loading) {
    loading = GRAMMARS[name]!().then((grammar) => lowlight.register(name, grammar.default));
    registered.set(name, loading);
  }
  return loading;
}

/** `code` coloured as the language `name` (from grammarName). */
export async function highlight(code: string, name: string): Promise<Root> {
  const lowlight = await loadHighlighter();
  await loadGrammar(lowlight, name);
  return lowlight.highlight(name, code);
}
