// Searching the user's messages: a field searched as they type, the hits grouped by conversation with
// the words found marked, and a hit opening its conversation at that message.
import { useEffect, useMemo, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { MessageHit } from '../../api/types';
import { BackButton, HeaderBar, Screen } from '../../theme/layout';
import { messageTime } from '../conversation/format';
import { groupByConversation, snippetParts } from './hits';
import { useMessageSearch } from './useMessageSearch';

interface SearchProps {
  onOpen: (chatWith: string, messageId: string) => void;
  onBack: () => void;
}

export function SearchView({ onOpen, onBack }: SearchProps) {
  const { client } = useServices();
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const state = useMessageSearch(client, text);
  const groups = useMemo(() => (state.kind === 'done' ? groupByConversation(state.hits) : []), [state]);

  let body;
  if (state.kind === 'failed') body = <Note testId="search-failed">{"Can't search right now"}</Note>;
  else if (state.kind === 'done' && groups.length === 0) body = <Note testId="search-empty">{`No messages with “${state.query}”`}</Note>;
  else
    body = groups.map((group) => (
      <section key={group.with} data-testid="search-group" data-with={group.with} style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <div style={{ fontSize: 11, color: 'var(--text-sub)', padding: '6px 4px 2px' }}>{`@${group.with}`}</div>
        {group.hits.map((hit) => (
          <HitRow key={hit.message.id} hit={hit} onOpen={() => onOpen(group.with, hit.message.id)} />
        ))}
      </section>
    ));

  return (
    <Screen data-testid="search">
      <HeaderBar>
        <BackButton onClick={onBack} />
        <input
          ref={field}
          data-testid="search-field"
          value={text}
          placeholder="Search messages"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onBack();
          }}
          style={{
            flex: 1,
            minWidth: 0,
            background: 'var(--surface-raised)',
            border: '1px solid var(--border-high)',
            borderRadius: 8,
            padding: '6px 10px',
            color: 'var(--text)',
            fontSize: 13,
            outline: 'none',
            fontFamily: 'inherit',
          }}
        />
      </HeaderBar>
      <div data-testid="search-results" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '4px 10px 10px', display: 'flex', flexDirection: 'column', gap: 4 }}>
        {body}
      </div>
    </Screen>
  );
}

function Note({ testId, children }: { testId: string; children: string }) {
  return (
    <div data-testid={testId} style={{ textAlign: 'center', color: 'var(--text-muted)', padding: 24, fontSize: 12 }}>
      {children}
    </div>
  );
}

function HitRow({ hit, onOpen }: { hit: MessageHit; onOpen: () => void }) {
  return (
    <button
      data-testid="search-hit"
      data-id={hit.message.id}
      onClick={onOpen}
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 2,
        textAlign: 'left',
        background: 'var(--surface-raised)',
        border: '1px solid var(--border-high)',
        borderRadius: 8,
        padding: '6px 10px',
        cursor: 'pointer',
        fontFamily: 'inherit',
      }}
    >
      <span data-testid="search-snippet" style={{ fontSize: 12, color: 'var(--text-bright)', lineHeight: 1.4, overflowWrap: 'anywhere' }}>
        {snippetParts(hit.snippet).map((part, i) =>
          part.hit ? (
            <mark key={i} style={{ background: 'var(--accent-unread)', color: 'var(--text)', borderRadius: 2 }}>
              {part.text}
            </mark>
          ) : (
            part.text
          ),
        )}
      </span>
      <span style={{ fontSize: 10, color: 'var(--text-dim)' }}>{`${hit.message.from === hit.with ? `@${hit.with}` : 'You'} · ${messageTime(hit.message.timestamp)}`}</span>
    </button>
  );
}
