import { useState, type KeyboardEvent } from 'react';

import { fonts } from './fonts';

interface Props {
  placeholder: string;
  /** Test ids are `<testIdPrefix>-input` and `<testIdPrefix>-send`. */
  testIdPrefix: string;
  sending: boolean;
  /** The Send button's colour while it can send. */
  accent: string;
  /** The call screen's tighter line: less padding, smaller text. */
  compact?: boolean;
  /** What the button reads while a send runs. */
  sendingLabel?: string;
  /** Sends the text; true when it went, which clears the line. A failed send keeps the text. */
  onSend: (text: string) => Promise<boolean>;
}

/** A line for typing into someone's agent session: Enter (without Shift) or the button sends. */
export function AgentInputLine({ placeholder, testIdPrefix, sending, accent, compact = false, sendingLabel = 'Send', onSend }: Props) {
  const [input, setInput] = useState('');
  const blank = input.trim() === '';
  const submit = () => {
    void onSend(input).then((sent) => {
      if (sent) setInput('');
    });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submit();
    }
  };
  return (
    <div style={{ flexShrink: 0, padding: compact ? '6px 8px' : '8px 12px', borderTop: '1px solid var(--border)', display: 'flex', gap: compact ? 4 : 6 }}>
      <input
        data-testid={`${testIdPrefix}-input`}
        value={input}
        disabled={sending}
        placeholder={placeholder}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={onKeyDown}
        style={{
          flex: 1,
          minWidth: 0,
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-high)',
          borderRadius: 4,
          color: 'var(--text-strong)',
          padding: '6px 8px',
          fontSize: compact ? 11 : 12,
          fontFamily: fonts.code,
          outline: 'none',
          // A placeholder longer than a narrow field ends in an ellipsis, not mid-word.
          textOverflow: 'ellipsis',
        }}
      />
      <button
        data-testid={`${testIdPrefix}-send`}
        disabled={sending || blank}
        onClick={submit}
        style={{
          background: sending ? 'var(--surface-button)' : accent,
          color: 'var(--text)',
          border: 'none',
          borderRadius: 4,
          padding: '6px 10px',
          fontSize: compact ? 10 : 11,
          fontWeight: 600,
          opacity: blank ? 0.5 : 1,
          cursor: sending || blank ? 'default' : 'pointer',
        }}
      >
        {sending ? sendingLabel : 'Send'}
      </button>
    </div>
  );
}
