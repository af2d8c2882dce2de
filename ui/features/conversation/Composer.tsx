// The text field and "Send": Enter sends, the button wakes up once there is something to send.
import { useEffect, useRef } from 'react';


interface ComposerProps {
  chatWith: string;
  draft: string;
  sending: boolean;
  onDraft: (text: string) => void;
  onSend: () => void;
}

export function Composer({ chatWith, draft, sending, onDraft, onSend }: ComposerProps) {
  const field = useRef<HTMLInputElement>(null);
  // Focused whenever a conversation opens, also when the screen switches from one to another.
  useEffect(() => field.current?.focus(), [chatWith]);
  const ready = draft.trim() !== '';
  return (
    <div style={{ padding: '8px 10px', borderTop: '1px solid var(--border)', display: 'flex', gap: 6, flexShrink: 0 }}>
      <input
        ref={field}
        data-testid="composer"
        value={draft}
        placeholder={`Message @${chatWith}...`}
        onChange={(e) => onDraft(e.target.value)}
        onKeyDown={(e) => {
          // Enter that confirms an input method's composition is not a send.
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onSend();
          }
        }}
        style={{
          flex: 1,
          minWidth: 0,
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-high)',
          borderRadius: 8,
          padding: '8px 10px',
          color: 'var(--text)',
          fontSize: 13,
          outline: 'none',
          fontFamily: 'inherit',
        }}
      />
      <button
        data-testid="send"
        onClick={onSend}
        disabled={!ready || sending}
        style={{
          color: 'var(--text)',
          fontSize: 13,
          borderRadius: 8,
          padding: '8px 12px',
          border: 'none',
          background: ready ? 'var(--accent)' : 'var(--surface-send-idle)',
          opacity: ready ? 1 : 0.3,
          cursor: ready && !sending ? 'pointer' : 'default',
          fontFamily: 'inherit',
        }}
      >
        Send
      </button>
    </div>
  );
}
