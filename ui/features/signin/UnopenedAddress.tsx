import { useState } from 'react';

import { colors } from '../../theme/colors';
import { copyText } from './copyText';

/** No browser opened the sign-in: say so, and hand the address over to be opened by hand. */
export function UnopenedAddress({ address }: { address: string }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  return (
    <div
      data-testid="sign-in-unopened"
      style={{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'center', maxWidth: 240 }}
    >
      <div style={{ fontSize: 11, color: colors.textBright, textAlign: 'center', lineHeight: 1.5 }}>
        No browser could be opened. Open this address in your browser to sign in:
      </div>
      <div
        data-testid="sign-in-address"
        style={{
          fontFamily: 'monospace',
          fontSize: 10,
          color: colors.textBody,
          background: colors.field,
          border: `1px solid ${colors.fieldBorder}`,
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
          background: colors.buttonQuietBg,
          color: colors.textStrong,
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
