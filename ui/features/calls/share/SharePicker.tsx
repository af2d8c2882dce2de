import type { ShareSource } from '../rtc/types';

interface Props {
  sources: ShareSource[];
  onPick: (source: ShareSource) => void;
  onCancel: () => void;
}

/** The screen and the windows that can be shared, each by its title and a small picture of it. */
export function SharePicker({ sources, onPick, onCancel }: Props) {
  return (
    <section
      data-testid="share-picker"
      aria-labelledby="share-picker-title"
      style={{ margin: '0 12px 6px', padding: 6, background: 'var(--surface-raised)', border: '1px solid var(--call-toggle-border)', borderRadius: 6 }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 4 }}>
        <h2 id="share-picker-title" style={{ margin: 0, fontSize: 10, fontWeight: 600, color: 'var(--text-bright)' }}>
          Share your screen or a window
        </h2>
        <button data-testid="share-cancel" onClick={onCancel} style={smallButton}>
          Cancel
        </button>
      </div>
      <ul role="list" style={{ listStyle: 'none', margin: 0, padding: 0, maxHeight: 180, overflowY: 'auto' }}>
        {sources.map((source) => (
          <li key={source.id}>
            <button
              data-testid="share-source"
              data-source-id={source.id}
              onClick={() => onPick(source)}
              aria-label={source.kind === 'screen' ? 'Entire screen' : `Window: ${source.title}`}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 6,
                width: '100%',
                padding: 4,
                background: 'transparent',
                border: 'none',
                borderRadius: 4,
                cursor: 'pointer',
                textAlign: 'left',
                color: 'var(--text)',
              }}
            >
              <span style={{ width: 56, height: 32, flexShrink: 0, background: 'var(--surface-video)', borderRadius: 3, overflow: 'hidden', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                {source.thumbnail ? <img src={source.thumbnail} alt="" style={{ maxWidth: '100%', maxHeight: '100%' }} /> : null}
              </span>
              <span style={{ minWidth: 0 }}>
                <span style={{ display: 'block', fontSize: 10, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{source.title}</span>
                <span style={{ display: 'block', fontSize: 9, color: 'var(--text-faint)' }}>
                  {source.kind === 'screen' ? 'Everything on the screen' : 'One window'} · {source.width}×{source.height}
                </span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export const smallButton = {
  fontSize: 9,
  padding: '3px 8px',
  borderRadius: 4,
  fontWeight: 600,
  cursor: 'pointer',
  background: 'var(--call-toggle-surface)',
  border: '1px solid var(--call-toggle-border)',
  color: 'var(--text-sub)',
} as const;
