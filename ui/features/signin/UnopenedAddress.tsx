import { useState } from 'react';

import { copyText } from './copyText';

/**
 * The sign-in's address to open by hand: said plainly when no browser could be opened, offered
 * quietly while one was launched (it may never show the page).
 */
export function UnopenedAddress({ address, launched = false }: { address: string; launched?: boolean }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  return (
    <div
      data-testid={launched ? 'sign-in-by-hand' : 'sign-in-unopened'}
      style={{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'center', maxWidth: 240 }}
    >
      <div style={{ fontSize: 11, color: 'var(--text-bright)', textAlign: 'center', lineHeight: 1.5 }}>
        {launched ? 'Browser didn’t open? Open this address in it to sign in:' : 'No browser could be opened. Open this address in your browser to sign in:'}
      </div>
      <div
        data-testid="sign-in-address"
        style={{
          fontFamily: 'monospace',
          fontSize: 10,
          color: 'var(--text-body)',
          background: 'var(--surface-raised)',
          border: '1px solid var(--border-field)',
          borderRadius: 4,
          padding: '4px 6px',
          wordBreak: 'break-all',
          userSelect: 'all',
          maxWidth: 240,
        }}
      >
        {address}
      </div>
      <button
        data-testid="sign-in-copy"
        onClick={() => void copyText(address).then(setCopied)}
        style={{
          background: 'var(--surface-button)',
          color: 'var(--text-strong)',
          border: 'none',
          borderRadius: 4,
          padding: '4px 12px',
          fontSize: 11,
          cursor: 'pointer',
        }}
      >
        {copied === null ? 'Copy' : copied ? 'Copied' : 'Select the address and copy it'}
      </button>
    </div>
  );
}
