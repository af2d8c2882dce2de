// A message's text read as Markdown the way developers write it: code spans and fenced blocks,
// emphasis, lists, quotes and links. The parser's tokens are drawn as React elements; raw HTML in a
// message is shown as the text it is, never handed to the page as markup.
import { memo, useMemo, type ReactNode } from 'react';
import { lexer, type Token, type Tokens } from 'marked';

import { CodeBlock } from './CodeBlock';
import { webAddress } from './links';

export type OpenLink = (url: string) => void;

const mono = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace' } as const;
const flow = { margin: 0 } as const;

function Link({ href, open, children }: { href: string; open: OpenLink; children: ReactNode }) {
  const target = webAddress(href);
  if (!target) return <>{children}</>;
  return (
    <a
      href={target}
      title={target}
      data-testid="message-link"
      // The page never navigates: the address opens in the user's browser.
      onClick={(e) => {
        e.preventDefault();
        open(target);
      }}
      style={{ color: 'inherit', textDecoration: 'underline', cursor: 'pointer' }}
    >
      {children}
    </a>
  );
}

function inline(tokens: Token[] | undefined, open: OpenLink): ReactNode[] {
  return (tokens ?? []).map((token, i) => inlineToken(token, i, open));
}

function inlineToken(token: Token, key: number, open: OpenLink): ReactNode {
  switch (token.type) {
    case 'strong':
      return <strong key={key}>{inline((token as Tokens.Strong).tokens, open)}</strong>;
    case 'em':
      return <em key={key}>{inline((token as Tokens.Em).tokens, open)}</em>;
    case 'del':
      return <del key={key}>{inline((token as Tokens.Del).tokens, open)}</del>;
    case 'codespan':
      return (
        <code key={key} data-testid="inline-code" style={{ ...mono, fontSize: '0.92em', padding: '0 3px', borderRadius: 3, background: 'var(--surface-pane)' }}>
          {(token as Tokens.Codespan).text}
        </code>
      );
    case 'br':
      return <br key={key} />;
    case 'link': {
      const link = token as Tokens.Link;
      return (
        <Link key={key} href={link.href} open={open}>
          {inline(link.tokens, open)}
        </Link>
      );
    }
    case 'image': {
      // Pictures are not fetched from a message: the address shows as a link to it.
      const image = token as Tokens.Image;
      return (
        <Link key={key} href={image.href} open={open}>
          {image.text || image.href}
        </Link>
      );
    }
    case 'text': {
      const text = token as Tokens.Text;
      return text.tokens ? <span key={key}>{inline(text.tokens, open)}</span> : text.text;
    }
    default:
      // Raw HTML, an escape and anything unknown: the characters as written.
      return 'text' in token && typeof token.text === 'string' ? token.text : token.raw;
  }
}

function blocks(tokens: Token[], open: OpenLink): ReactNode[] {
  return tokens.map((token, i) => block(token, i, open));
}

function block(token: Token, key: number, open: OpenLink): ReactNode {
  switch (token.type) {
    case 'space':
    case 'def':
      return null;
    case 'paragraph':
      return (
        <p key={key} style={flow}>
          {inline((token as Tokens.Paragraph).tokens, open)}
        </p>
      );
    case 'heading':
      return (
        <p key={key} style={{ ...flow, fontWeight: 700 }}>
          {inline((token as Tokens.Heading).tokens, open)}
        </p>
      );
    case 'code': {
      const code = token as Tokens.Code;
      return <CodeBlock key={key} code={code.text} lang={code.lang} />;
    }
    case 'blockquote':
      return (
        <blockquote key={key} style={{ margin: 0, paddingLeft: 8, borderLeft: '3px solid var(--border-strong)', color: 'var(--text-bright)' }}>
          {blocks((token as Tokens.Blockquote).tokens, open)}
        </blockquote>
      );
    case 'list': {
      const list = token as Tokens.List;
      const items = list.items.map((item, i) => <li key={i}>{blocks(item.tokens, open)}</li>);
      const style = { margin: 0, paddingLeft: 20 };
      return list.ordered ? (
        <ol key={key} start={typeof list.start === 'number' ? list.start : undefined} style={style}>
          {items}
        </ol>
      ) : (
        <ul key={key} style={style}>
          {items}
        </ul>
      );
    }
    case 'hr':
      return <hr key={key} style={{ border: 'none', borderTop: '1px solid var(--border-strong)', margin: '4px 0' }} />;
    case 'table':
      return <Table key={key} table={token as Tokens.Table} open={open} />;
    case 'text': {
      // A tight list item's text: inline content without a paragraph around it.
      const text = token as Tokens.Text;
      return <span key={key}>{text.tokens ? inline(text.tokens, open) : text.text}</span>;
    }
    default:
      // A block of raw HTML and anything unknown: the characters as written.
      return (
        <p key={key} style={flow}>
          {token.raw.replace(/\n+$/, '')}
        </p>
      );
  }
}

function Table({ table, open }: { table: Tokens.Table; open: OpenLink }) {
  const cell = { padding: '2px 6px', border: '1px solid var(--border-strong)' };
  return (
    <div style={{ overflowX: 'auto' }}>
      <table style={{ borderCollapse: 'collapse', fontSize: 12 }}>
        <thead>
          <tr>
            {table.header.map((h, i) => (
              <th key={i} style={cell}>
                {inline(h.tokens, open)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, r) => (
            <tr key={r}>
              {row.map((c, i) => (
                <td key={i} style={cell}>
                  {inline(c.tokens, open)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** The message's text drawn as Markdown (GitHub's flavour; a single line break is kept). */
export const MessageBody = memo(function MessageBody({ text, onOpenLink }: { text: string; onOpenLink: OpenLink }) {
  const tokens = useMemo(() => lexer(text, { gfm: true, breaks: true }), [text]);
  return <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>{blocks(tokens, onOpenLink)}</div>;
});
