// Stand-in for the conversation, watch, live-session and call screens until they are built; it keeps
// the root's navigation whole: every screen can go back to the roster.
interface Props {
  title: string;
  onBack: () => void;
}

export function PendingScreen({ title, onBack }: Props) {
  return (
    <div data-testid="pending-screen" style={{ height: '100%', display: 'flex', flexDirection: 'column', background: '#0a0a0a' }}>
      <div style={{ padding: '10px 12px', borderBottom: '1px solid #191919', display: 'flex', alignItems: 'center', gap: 8 }}>
        <button
          data-testid="back"
          onClick={onBack}
          style={{ background: 'none', border: 'none', color: '#555', fontSize: 14, padding: '2px 4px', cursor: 'pointer' }}
        >
          ←
        </button>
        <span style={{ fontSize: 13, fontWeight: 600, color: '#eee' }}>{title}</span>
      </div>
    </div>
  );
}
