// The screens' shared frames: a full-window column, a full-window centred column, the header bar along
// a screen's top, and its back arrow. Each renders one element and passes its attributes through.
import type { ComponentProps, CSSProperties } from 'react';

type DivProps = ComponentProps<'div'>;

const column: CSSProperties = { height: '100%', display: 'flex', flexDirection: 'column', background: 'var(--surface-page)' };

/** A screen filling the window: a column on the page's surface, in the page's text colour. */
export function Screen({ style, ...props }: DivProps) {
  return <div {...props} style={{ ...column, color: 'var(--text)', ...style }} />;
}

/** A screen whose few lines stand centred in the window (sign-in, the splash, the error screen). */
export function CenteredScreen({ style, ...props }: DivProps) {
  return <div {...props} style={{ ...column, alignItems: 'center', justifyContent: 'center', padding: 20, boxSizing: 'border-box', ...style }} />;
}

/** The bar along a screen's top, over a line. */
export function HeaderBar({ style, ...props }: DivProps) {
  return (
    <div
      {...props}
      style={{ flexShrink: 0, padding: '10px 12px', borderBottom: '1px solid var(--border)', display: 'flex', alignItems: 'center', gap: 8, ...style }}
    />
  );
}

/** The header's back arrow; a screen reader says "Back", not the arrow. */
export function BackButton(props: Omit<ComponentProps<'button'>, 'style' | 'children'>) {
  return (
    <button data-testid="back" aria-label="Back" title="Back" {...props} style={{ background: 'none', border: 'none', color: 'var(--text-dim)', fontSize: 14, padding: '2px 4px', cursor: 'pointer' }}>
      ←
    </button>
  );
}
