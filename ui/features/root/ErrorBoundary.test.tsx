import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ErrorBoundary } from './ErrorBoundary';

let failWith: unknown = null;
let builds = 0;

function Fragile() {
  builds += 1;
  if (failWith !== null) throw failWith;
  return <div data-testid="fragile">fine</div>;
}

describe('ErrorBoundary', () => {
  let logged: ReturnType<typeof vi.spyOn>;
  // React's development build re-throws a rendering failure through the page; keep jsdom from printing it.
  const quiet = (event: ErrorEvent) => event.preventDefault();
  beforeEach(() => {
    window.addEventListener('error', quiet);
    logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    builds = 0;
  });
  afterEach(() => {
    cleanup();
    window.removeEventListener('error', quiet);
    logged.mockRestore();
    failWith = null;
  });

  it('replaces the interface with the error screen and builds it anew on "Try again"', () => {
    failWith = new Error('boom');
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('boom')).toBeTruthy();
    expect(logged).toHaveBeenCalledWith('ErrorBoundary caught:', expect.any(Error), expect.any(String));
    failWith = null;
    const before = builds;
    fireEvent.click(screen.getByText('Try again'));
    expect(screen.getByTestId('fragile')).toBeTruthy();
    expect(builds).toBeGreaterThan(before);
  });

  it('says "Unknown error" for an error without a message', () => {
    failWith = new Error('');
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Unknown error')).toBeTruthy();
  });
});
