import { useState, type KeyboardEvent } from 'react';

import { colors, fonts } from '../../theme/colors';

interface Props {
  partner: string;
  sending: boolean;
  /** Sends the trimmed text; true when it went, which clears the line. */
  onSend: (text: string) => Promise<boolean>;
}

/** A line for typing straight into the partner's agent. A failed send keeps the text. */
export function TypingLine({ partner, sending, onSend }: Props) {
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
    <div style={{ flexShrink: 0, padding: '6px 8px', borderTop: `1px solid ${colors.divider}`, display: 'flex', gap: 4 }}>
      <input
        data-testid="call-input"
        value={input}
        disabled={sending}
        placeholder={`Type into @${partner}'s Claude Code...`}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={onKeyDown}
        style={{
          flex: 1,
          minWidth: 0,
          background: colors.field,
          border: `1px solid ${colors.inputBorder}`,
          borderRadius: 4,
          color: colors.textStrong,
          padding: '6px 8px',
          fontSize: 11,
          fontFamily: fonts.code,
          outline: 'none',
        }}
      />
      <button
        data-testid="call-send"
        disabled={sending || blank}
        onClick={submit}
        style={{
          background: sending ? colors.buttonQuietBg : colors.green,
          color: colors.white,
          border: 'none',
          borderRadius: 4,
          padding: '6px 10px',
          fontSize: 10,
          fontWeight: 600,
          opacity: blank ? 0.5 : 1,
          cursor: sending || blank ? 'default' : 'pointer',
        }}
      >
        Send
      </button>
    </div>
  );
}
