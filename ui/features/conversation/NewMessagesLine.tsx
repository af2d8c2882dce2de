// The line above the first message that was unread when the conversation opened: where the user left off.
export function NewMessagesLine() {
  const rule = { flex: 1, height: 1, background: 'var(--accent-unread)' } as const;
  return (
    <div data-testid="new-messages" role="separator" style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0, margin: '4px 0' }}>
      <span style={rule} />
      <span style={{ fontSize: 10, color: 'var(--accent)', textTransform: 'uppercase', letterSpacing: 0.5 }}>New messages</span>
      <span style={rule} />
    </div>
  );
}
