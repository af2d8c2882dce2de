/** The start-up splash: "/quarn" centred while the stored sign-in is checked. */
export function Splash() {
  return (
    <div
      data-testid="splash"
      style={{
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: '#0a0a0a',
        color: '#333',
        fontSize: 14,
        fontWeight: 600,
      }}
    >
      /quarn
    </div>
  );
}
