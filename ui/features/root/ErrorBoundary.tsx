import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';

import { CenteredScreen } from '../../theme/layout';

interface Props {
  children: ReactNode;
}

interface State {
  error: Error | null;
  /** Bumped by "Try again" so the interface is built anew with all its state at start values. */
  generation: number;
}

// React catches rendering failures only in class components; this is the one class in the interface.
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error ?? '')) };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('ErrorBoundary caught:', error, info.componentStack);
  }

  override render() {
    const { error, generation } = this.state;
    if (!error) return <Fragment key={generation}>{this.props.children}</Fragment>;
    return (
      <CenteredScreen data-testid="error-screen" style={{ color: 'var(--danger)', gap: 12, textAlign: 'center' }}>
        <div style={{ fontSize: 14, fontWeight: 600 }}>Something went wrong</div>
        <div style={{ fontSize: 11, color: 'var(--text-muted)', maxWidth: 260 }}>{error.message || 'Unknown error'}</div>
        <button
          onClick={() => this.setState({ error: null, generation: generation + 1 })}
          style={{
            background: 'var(--surface-button)',
            color: 'var(--text)',
            border: 'none',
            borderRadius: 6,
            padding: '6px 16px',
            fontSize: 12,
            marginTop: 4,
            cursor: 'pointer',
          }}
        >
          Try again
        </button>
      </CenteredScreen>
    );
  }
}
