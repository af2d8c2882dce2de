// A fenced code block: monospace, scrolling sideways instead of wrapping, with a Copy button. It shows
// the plain code at once and the coloured version once the language has loaded.
import { useEffect, useState, type ReactNode } from 'react';
import type { ElementContent, Root } from 'hast';

import { copyText } from '../../signin/copyText';
import { grammarName, highlight } from './highlight';

// The highlighter's token kinds, in the interface's own colours.
const TOKEN_COLOURS: Record<string, string> = {
  'hljs-keyword': 'var(--model)',
  'hljs-built_in': 'var(--text-match)',
  'hljs-type': 'var(--text-match)',
  'hljs-literal': 'var(--highlight-warm)',
  'hljs-number': 'var(--highlight-warm)',
  'hljs-string': 'var(--success)',
  'hljs-regexp': 'var(--success)',
  'hljs-comment': 'var(--text-dim)',
  'hljs-meta': 'var(--text-session)',
  'hljs-title': 'var(--accent)',
  'hljs-attr': 'var(--warning)',
  'hljs-property': 'var(--warning)',
  'hljs-variable': 'var(--text-bright)',
  'hljs-addition': 'var(--success)',
  'hljs-deletion': 'var(--danger)',
};

function tokenColour(classes: unknown): string | undefined {
  if (!Array.isArray(classes)) return undefined;
  for (const name of classes) if (typeof name === 'string' && TOKEN_COLOURS[name]) return TOKEN_COLOURS[name];
  return undefined;
}

/** The highlighter's tree as spans and text: its strings are drawn as text, never read as markup. */
function drawn(nodes: ElementContent[]): ReactNode[] {
  return nodes.map((node, i) => {
    if (node.type === 'text') return node.value;
    if (node.type !== 'element') return null;
    const colour = tokenColour(node.properties?.className);
    return (
      <span key={i} style={colour ? { color: colour } : undefined}>
        {drawn(node.children)}
      </span>
    );
  });
}

function useHighlighted(code: string, lang: string | undefined): Root | null {
  const name = grammarName(lang);
  const [tree, setTree] = useState<{ code: string; root: Root } | null>(null);
  useEffect(() => {
    if (!name) return undefined;
    let current = true;
    highlight(code, name)
      .then((root) => current && setTree({ code, root }))
      .catch(() => {
        // The plain code stays: colour is a nicety.
      });
    return () => {
      current = false;
    };
  }, [code, name]);
  return name && tree?.code === code ? tree.root : null;
}

export function CodeBlock({ code, lang }: { code: string; lang: string | undefined }) {
  const tree = useHighlighted(code, lang);
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void copyText(code).then((ok) => {
      setCopied(ok);
      if (ok) setTimeout(() => setCopied(false), 1500);
    });
  };
  const name = grammarName(lang);
  return (
    <div data-testid="code-block" data-lang={name ?? ''} style={{ margin: '4px 0', border: '1px solid var(--border-raised)', borderRadius: 6, overflow: 'hidden' }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 6, padding: '2px 4px 2px 8px', background: 'var(--surface-high)' }}>
        <span style={{ fontSize: 10, color: 'var(--text-muted)' }}>{name ?? (lang?.trim().split(/\s+/)[0] || 'code')}</span>
        <button
          data-testid="code-copy"
          onClick={copy}
          style={{
            fontSize: 10,
            padding: '1px 6px',
            borderRadius: 4,
            border: '1px solid var(--border-strong)',
            background: 'var(--surface-higher)',
            color: 'var(--text-muted)',
            cursor: 'pointer',
            fontFamily: 'inherit',
          }}
        >
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre
        style={{
          margin: 0,
          padding: '8px 10px',
          background: 'var(--surface-pane)',
          overflowX: 'auto',
          whiteSpace: 'pre',
          fontSize: 12,
          lineHeight: 1.45,
        }}
      >
        <code data-testid="code" data-highlighted={tree ? '1' : '0'} style={{ fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace', color: 'var(--text-bright)' }}>
          {tree ? drawn(tree.children as ElementContent[]) : code}
        </code>
      </pre>
    </div>
  );
}
