// The text field and "Send": Enter sends, Shift+Enter starts a new line; the field grows with its text
// up to about five lines, then scrolls. A paste of several lines of code arrives fenced as code.
import { useEffect, useLayoutEffect, useRef } from 'react';

import { pasteIntoDraft } from './codePaste';

interface ComposerProps {
  chatWith: string;
  draft: string;
  sending: boolean;
  onDraft: (text: string) => void;
  onSend: () => void;
}

const LINE_PX = 18;
const PADDING_PX = 16;
const MAX_LINES = 5;

export function Composer({ chatWith, draft, sending, onDraft, onSend }: ComposerProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const caretAfterPaste = useRef<number | null>(null);
  // Focused whenever a conversation opens, also when the screen switches from one to another.
  useEffect(() => field.current?.focus(), [chatWith]);
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = 'auto';
    const tallest = LINE_PX * MAX_LINES + PADDING_PX;
    element.style.height = `${Math.min(Math.max(element.scrollHeight, LINE_PX + PADDING_PX), tallest)}px`;
    element.style.overflowY = element.scrollHeight > tallest ? 'auto' : 'hidden';
    if (caretAfterPaste.current !== null) {
      element.setSelectionRange(caretAfterPaste.current, caretAfterPaste.current);
      caretAfterPaste.current = null;
    }
  }, [draft]);
  const ready = draft.trim() !== '';
  return (
    <div style={{ padding: '8px 10px', borderTop: '1px solid var(--border)', display: 'flex', alignItems: 'flex-end', gap: 6, flexShrink: 0 }}>
      <textarea
        ref={field}
        data-testid="composer"
        rows={1}
        value={draft}
        placeholder={`Message @${chatWith}...`}
        onChange={(e) => onDraft(e.target.value)}
        onKeyDown={(e) => {
          // Enter that confirms an input method's composition is not a send; Shift+Enter is a new line.
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onSend();
          }
        }}
        onPaste={(e) => {
          const target = e.currentTarget;
          const edit = pasteIntoDraft(draft, target.selectionStart, target.selectionEnd, e.clipboardData.getData('text/plain'));
          if (!edit) return;
          e.preventDefault();
          caretAfterPaste.current = edit.caret;
          onDraft(edit.text);
        }}
        style={{
          flex: 1,
          minWidth: 0,
          resize: 'none',
          boxSizing: 'border-box',
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-high)',
          borderRadius: 8,
          padding: '8px 10px',
          color: 'var(--text)',
          fontSize: 13,
          lineHeight: `${LINE_PX}px`,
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
