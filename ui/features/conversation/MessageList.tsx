// The conversation itself: the bubbles, oldest first, kept scrolled to the newest; or, before the first
// message, the starters (or an invitation to write).
import { Fragment, memo, useLayoutEffect, useRef, useState } from 'react';

import type { Starter } from '../../presence/starters';
import { MessageBody, type OpenLink } from './body/MessageBody';
import { messageTime } from './format';
import type { ShownMessage } from './shownMessage';
import { NewMessagesLine } from './NewMessagesLine';
import { nearBottom } from './nearBottom';
import { useFocus } from './useFocus';
import { useOlderPages, type Fetching } from './useOlderPages';

interface ListProps {
  handle: string;
  chatWith: string;
  messages: ShownMessage[];
  starters: Starter[];
  /** The typing line is shown under the list (it takes room from it). */
  typing: boolean;
  /** Where the "New messages" line goes: the first message unread when the conversation opened. */
  unreadFrom: string | null;
  /** A message to bring into view and flash (a search hit), once it is loaded. */
  focus: string | null;
  fetching: Fetching;
  onStarter: (text: string) => void;
  onRetry: (id: string) => void;
  onDelete: (id: string) => void;
  onOpenLink: OpenLink;
}

export function MessageList(props: ListProps) {
  const { handle, chatWith, messages, starters, typing, unreadFrom, focus, fetching, onStarter, onRetry, onDelete, onOpenLink } = props;
  const list = useRef<HTMLDivElement>(null);
  const older = useOlderPages(list, messages.length, fetching);
  const drawn = older.from > 0 ? messages.slice(older.from) : messages;
  // The typing line takes room from the list, and reads and older pages change it: a reader at the
  // newest message stays there; one reading further up is not pulled down (a new message is shown).
  const atBottom = useRef(true);
  const newest = useRef<string | undefined>(undefined);
  useLayoutEffect(() => {
    const element = list.current;
    const last = messages[messages.length - 1]?.id;
    const arrived = last !== newest.current;
    newest.current = last;
    if (element && (arrived || atBottom.current)) element.scrollTop = element.scrollHeight;
  }, [messages]);
  useLayoutEffect(() => {
    const element = list.current;
    if (element && atBottom.current) element.scrollTop = element.scrollHeight;
  }, [typing]);
  const noteScroll = () => {
    const element = list.current;
    if (element) atBottom.current = nearBottom(element);
  };
  // A search hit is brought into view and flashed; else the first unread message, so that the line
  // marking it is seen even when more than a screen came in.
  const flashing = useFocus(list, messages, focus ?? unreadFrom, focus !== null ? older.reveal : null, atBottom, focus !== null);

  let body;
  if (messages.length > 0) {
    body = (
      <>
        {older.more && <div ref={older.sentinel} data-testid="older-sentinel" style={{ height: 1, flexShrink: 0 }} />}
        {drawn.map((m) => (
          <Fragment key={m.id}>
            {m.id === unreadFrom && <NewMessagesLine />}
            <MessageRow message={m} own={m.from === handle} flash={m.id === flashing} onRetry={onRetry} onDelete={onDelete} onOpenLink={onOpenLink} />
          </Fragment>
        ))}
      </>
    );
  } else if (starters.length > 0) {
    body = (
      <div data-testid="starters" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6, padding: '24px 8px 16px' }}>
        <div style={{ fontSize: 11, color: 'var(--text-ghost)' }}>Start a conversation</div>
        {starters.map((s) => (
          <StarterPill key={s.text} starter={s} onChoose={onStarter} />
        ))}
      </div>
    );
  } else {
    body = (
      <div data-testid="conversation-empty" style={{ textAlign: 'center', color: 'var(--text-ghost)', padding: 30, fontSize: 12 }}>
        {`Start a conversation with @${chatWith}`}
      </div>
    );
  }

  return (
    <div
      ref={list}
      onScroll={noteScroll}
      data-testid="message-list"
      style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '10px 12px', display: 'flex', flexDirection: 'column', gap: 6 }}
    >
      {body}
    </div>
  );
}

function StarterPill({ starter, onChoose }: { starter: Starter; onChoose: (text: string) => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      data-testid="starter"
      title={starter.reason}
      onClick={() => onChoose(starter.text)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        background: hovered ? 'var(--surface-tile)' : 'var(--surface-raised)',
        border: `1px solid ${hovered ? 'var(--border-strong)' : 'var(--border-high)'}`,
        borderRadius: 16,
        padding: '6px 14px',
        color: hovered ? 'var(--text-starter-hover)' : 'var(--text-muted)',
        fontSize: 12,
        textAlign: 'left',
        maxWidth: '90%',
        lineHeight: 1.3,
        cursor: 'pointer',
        transition: 'background 0.15s, border-color 0.15s, color 0.15s',
        fontFamily: 'inherit',
      }}
    >
      {starter.text}
    </button>
  );
}

interface RowProps {
  message: ShownMessage;
  own: boolean;
  /** Briefly marked: the message a search opened the conversation at. */
  flash: boolean;
  onRetry: (id: string) => void;
  onDelete: (id: string) => void;
  onOpenLink: OpenLink;
}

// Rows are memoised: a new message or a typing notice re-renders only what changed, not the history.
const MessageRow = memo(function MessageRow({ message, own, flash, onRetry, onDelete, onOpenLink }: RowProps) {
  const failed = message.status === 'failed';
  return (
    <div
      data-testid="message"
      data-id={message.id}
      data-status={message.status}
      data-own={own ? '1' : '0'}
      data-flash={flash ? '1' : undefined}
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: own ? 'flex-end' : 'flex-start',
        flexShrink: 0,
        borderRadius: 8,
        background: flash ? 'var(--accent-unread)' : 'transparent',
        transition: 'background 0.6s',
      }}
    >
      <div
        data-testid="bubble"
        style={{
          maxWidth: '85%',
          padding: '8px 10px',
          fontSize: 13,
          lineHeight: 1.4,
          color: own ? 'var(--text)' : 'var(--text-title)',
          background: own ? 'var(--accent)' : 'var(--surface-bubble)',
          borderRadius: own ? '12px 12px 4px 12px' : '12px 12px 12px 4px',
          opacity: failed ? 0.5 : 1,
          minWidth: 0,
          overflowWrap: 'anywhere',
        }}
      >
        <MessageBody text={message.content} onOpenLink={onOpenLink} />
      </div>
      {failed && message.failure && (
        <div data-testid="message-failure" style={{ maxWidth: '85%', fontSize: 10, color: 'var(--text-dim)', marginTop: 2, padding: '0 2px', overflowWrap: 'anywhere' }}>
          {message.failure.text}
        </div>
      )}
      <div style={{ display: 'flex', gap: 4, fontSize: 9, color: 'var(--text-ghost)', marginTop: 2, padding: '0 2px' }}>
        <span data-testid="message-time">{messageTime(message.timestamp)}</span>
        {failed && <FailureActions message={message} onRetry={onRetry} onDelete={onDelete} />}
      </div>
    </div>
  );
});

const action = { color: 'var(--accent)', textDecoration: 'underline', fontSize: 9, cursor: 'pointer' } as const;

/** "Failed" and what can be done: Retry only where sending again can help, Delete always. */
function FailureActions({ message, onRetry, onDelete }: Pick<RowProps, 'message' | 'onRetry' | 'onDelete'>) {
  const retryable = message.failure?.retryable !== false;
  return (
    <>
      <span data-testid="message-failed" style={{ color: 'var(--live)' }}>
        Failed
      </span>
      {retryable && (
        <span data-testid="message-retry" role="button" onClick={() => onRetry(message.id)} style={action}>
          Retry
        </span>
      )}
      <span data-testid="message-delete" role="button" onClick={() => onDelete(message.id)} style={action}>
        Delete
      </span>
    </>
  );
}
