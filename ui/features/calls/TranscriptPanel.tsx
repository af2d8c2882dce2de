// The call's transcript: what was recognised (Live) and a box for notes from other tools (Paste).
import { useEffect, useRef, useState, type CSSProperties } from 'react';

import type { TranscriptionEvent } from '../../bridge/events';
import { fonts } from '../../theme/fonts';
import type { PromptTarget } from './voicePrompt';

interface Props {
  partner: string;
  open: boolean;
  onToggle: () => void;
  running: boolean;
  transcriptionError: string | null;
  segments: TranscriptionEvent[];
  target: PromptTarget | null;
  sentCount: number;
  lastSentAt: string | null;
  hasLocalVideo: boolean;
  onPaste: (text: string, target: PromptTarget) => Promise<boolean>;
}

const dot: CSSProperties = { width: 5, height: 5, borderRadius: '50%', background: 'var(--danger)', display: 'inline-block' };

export function TranscriptPanel(props: Props) {
  const { partner, open, onToggle, running, sentCount, lastSentAt, hasLocalVideo } = props;
  const [tab, setTab] = useState<'live' | 'paste'>('live');
  return (
    <div data-testid="transcript-panel" style={{ flexShrink: 0, borderTop: '1px solid var(--border-faint)' }}>
      <div
        data-testid="transcript-header"
        onClick={onToggle}
        style={{ padding: '4px 12px', fontSize: 9, color: 'var(--text-ghost)', cursor: 'pointer', display: 'flex', justifyContent: 'space-between', gap: 6 }}
      >
        <span style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <span style={{ display: 'inline-block', transform: open ? 'rotate(90deg)' : 'none', transition: 'transform 0.15s' }}>▶</span>
          <span>Transcript</span>
          {running && <span style={dot} />}
          {sentCount > 0 && <span data-testid="transcript-sent-count">({sentCount} sent)</span>}
        </span>
        <span>
          {lastSentAt ? `Last: ${lastSentAt}` : ''}
          {hasLocalVideo ? ' · WebRTC video' : ' · WebRTC audio'}
        </span>
      </div>
      {open && (
        <div style={{ padding: '6px 10px 8px' }}>
          <div style={{ fontSize: 9, color: 'var(--text-faint)', display: 'flex', gap: 10, marginBottom: 6 }}>
            <span
              data-testid="tab-live"
              onClick={() => setTab('live')}
              style={{ cursor: 'pointer', ...(tab === 'live' ? { color: 'var(--danger)', fontWeight: 600 } : {}) }}
            >
              Live {running ? '●' : ''}
            </span>
            <span
              data-testid="tab-paste"
              onClick={() => setTab('paste')}
              style={{ cursor: 'pointer', ...(tab === 'paste' ? { color: 'var(--accent)', fontWeight: 600 } : {}) }}
            >
              Paste
            </span>
          </div>
          {tab === 'live' ? <LiveTab {...props} /> : <PasteTab partner={partner} onPaste={props.onPaste} />}
        </div>
      )}
    </div>
  );
}

function LiveTab({ partner, running, transcriptionError, segments, target }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = box.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [segments]);
  return (
    <>
      {transcriptionError && (
        <div
          data-testid="transcription-error"
          style={{
            background: 'var(--danger-surface)',
            border: '1px solid var(--danger-border)',
            borderRadius: 4,
            padding: '4px 6px',
            fontSize: 9,
            color: 'var(--danger)',
            marginBottom: 4,
          }}
        >
          {transcriptionError}
        </div>
      )}
      <div
        ref={box}
        data-testid="transcript-box"
        style={{
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-raised)',
          borderRadius: 4,
          padding: 6,
          maxHeight: 100,
          overflowY: 'auto',
          fontSize: 10,
          fontFamily: fonts.code,
          lineHeight: 1.5,
          color: 'var(--text-body)',
        }}
      >
        {segments.length === 0 ? (
          <span style={{ color: 'var(--text-trace)' }}>{running ? 'Listening...' : 'Start transcription to capture this call.'}</span>
        ) : (
          segments.map((segment, i) => (
            <div key={i} data-testid="transcript-segment">
              <span style={{ fontSize: 8, color: 'var(--text-ghost)', marginRight: 4 }}>{segment.timestamp}</span>
              {segment.text}
            </div>
          ))
        )}
      </div>
      {running && (
        <div data-testid="transcript-hint" style={{ fontSize: 8, color: 'var(--text-trace)', marginTop: 2 }}>
          {target === 'partner' ? `Recording → @${partner}...` : target === 'self' ? 'Recording → your session...' : 'Use push-to-prompt buttons above to direct speech'}
        </div>
      )}
    </>
  );
}

function PasteTab({ partner, onPaste }: { partner: string; onPaste: Props['onPaste'] }) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [pasteTarget, setPasteTarget] = useState<PromptTarget>('partner');
  const busy = useRef(false);
  const blank = text.trim() === '';

  const send = async () => {
    const trimmed = text.trim();
    if (trimmed === '' || busy.current) return;
    busy.current = true;
    setSending(true);
    const accepted = await onPaste(trimmed, pasteTarget).catch(() => false);
    if (accepted) setText('');
    busy.current = false;
    setSending(false);
  };

  const choice = (chosen: boolean, color: string): CSSProperties => ({ fontSize: 8, cursor: 'pointer', color: chosen ? color : 'var(--text-ghost)', fontWeight: chosen ? 600 : 400 });
  return (
    <>
      <textarea
        data-testid="paste-box"
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder="Paste from Granola, Otter, etc..."
        style={{
          width: '100%',
          boxSizing: 'border-box',
          height: 80,
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-raised)',
          borderRadius: 4,
          color: 'var(--text-body)',
          padding: 6,
          fontSize: 10,
          fontFamily: fonts.code,
          resize: 'none',
          outline: 'none',
        }}
      />
      <div style={{ marginTop: 4, display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
          {text !== '' && <span style={{ fontSize: 8, color: 'var(--text-trace)' }}>{text.length} chars → </span>}
          <span data-testid="paste-to-partner" onClick={() => setPasteTarget('partner')} style={choice(pasteTarget === 'partner', 'var(--accent)')}>
            @{partner}
          </span>
          <span data-testid="paste-to-self" onClick={() => setPasteTarget('self')} style={choice(pasteTarget === 'self', 'var(--highlight)')}>
            mine
          </span>
        </span>
        <button
          data-testid="paste-send"
          disabled={sending || blank}
          onClick={() => void send()}
          style={{
            background: sending ? 'var(--surface-button)' : pasteTarget === 'partner' ? 'var(--accent)' : 'var(--highlight)',
            color: 'var(--text)',
            border: 'none',
            borderRadius: 4,
            padding: '4px 10px',
            fontSize: 9,
            fontWeight: 600,
            opacity: blank ? 0.5 : 1,
            cursor: sending || blank ? 'default' : 'pointer',
          }}
        >
          {sending ? 'Sending...' : pasteTarget === 'partner' ? `Send to @${partner}` : 'Send to mine'}
        </button>
      </div>
    </>
  );
}
