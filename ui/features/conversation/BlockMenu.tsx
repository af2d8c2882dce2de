// The conversation's "⋯": Block @x, asked once more before it is done. A block is the service's: the
// other side cannot message, pair with or call the user any more, and is not told.
import { useRef, useState, type CSSProperties } from 'react';

import { useDismissable } from '../../theme/useDismissable';

const button: CSSProperties = { flex: 1, border: 'none', borderRadius: 4, padding: '5px 8px', fontSize: 11, fontWeight: 600, cursor: 'pointer' };

export function BlockMenu({ chatWith, onBlock }: { chatWith: string; onBlock: () => Promise<boolean> }) {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [failed, setFailed] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setAsking(false);
    setFailed(false);
  };
  useDismissable(open, area, close);
  return (
    <div ref={area} style={{ position: 'relative', marginLeft: 'auto', flexShrink: 0 }}>
      <button
        data-testid="conversation-menu"
        aria-label="More"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
        style={{ background: 'none', border: 'none', color: 'var(--text-dim)', fontSize: 14, cursor: 'pointer', padding: '2px 6px' }}
      >
        ⋯
      </button>
      {open && (
        <div
          role="menu"
          style={{
            position: 'absolute',
            right: 0,
            top: '100%',
            marginTop: 4,
            width: 200,
            background: 'var(--surface-high)',
            border: '1px solid var(--border-menu)',
            borderRadius: 6,
            padding: '4px 0',
            zIndex: 10,
            boxShadow: '0 6px 20px var(--shadow)',
          }}
        >
          {!asking ? (
            <button
              role="menuitem"
              data-testid="conversation-block"
              onClick={() => setAsking(true)}
              style={{ display: 'block', width: '100%', textAlign: 'left', background: 'none', border: 'none', padding: '8px 12px', fontSize: 12, color: 'var(--sign-out)', cursor: 'pointer' }}
            >
              Block @{chatWith}
            </button>
          ) : (
            <div data-testid="block-question" style={{ padding: '8px 12px' }}>
              <div style={{ fontSize: 11, color: 'var(--text-bright)', marginBottom: 6 }}>
                Block @{chatWith}? They won't be able to message, pair with or call you, or see you online. They are not told.
              </div>
              {failed && <div style={{ fontSize: 11, color: 'var(--danger)', marginBottom: 6 }}>Couldn't block: /quarn did not answer.</div>}
              <div style={{ display: 'flex', gap: 6 }}>
                <button
                  data-testid="block-confirm"
                  onClick={() => void onBlock().then((done) => (done ? close() : setFailed(true)))}
                  style={{ ...button, background: 'var(--sign-out)', color: 'var(--surface-page)' }}
                >
                  Block
                </button>
                <button data-testid="block-cancel" autoFocus onClick={close} style={{ ...button, background: 'var(--surface-button)', color: 'var(--text-strong)' }}>
                  Cancel
                </button>
              </div>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
