
interface Props {
  text: string;
  onClick: () => void;
}

/** The newest guest message for the user; a click opens the partner's session. */
export function GuestToast({ text, onClick }: Props) {
  return (
    <div
      data-testid="guest-toast"
      role="status"
      onClick={onClick}
      style={{
        flexShrink: 0,
        padding: '6px 12px',
        background: 'var(--info-surface)',
        borderTop: '1px solid var(--info-border)',
        fontSize: 11,
        color: 'var(--accent)',
        textAlign: 'center',
        cursor: 'pointer',
        animation: 'fadeIn 0.3s ease',
      }}
    >
      {text}
    </div>
  );
}
