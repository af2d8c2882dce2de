import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { advance } from '../../api/testing/advance';
import { json, requestsTo } from '../../api/testing/fakeBridge';
import { STORED, rootHarness } from './testing/rootHarness';

// Signing out from the roster's menu: the service ends the sign-in before it is forgotten here, and
// when the service cannot be reached the app still signs out here and says so.

const root = rootHarness();

function serviceUnreachableForSignOut(): void {
  root.bridge.fetch = (r) => (new URL(r.url).pathname === '/api/auth/logout' ? Promise.reject('connection refused') : root.service(r));
}

describe('sign-out', () => {
  it('ends the sign-in on the service, then forgets it here', async () => {
    root.auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    await root.start();
    root.signOutFromMenu();
    await advance();
    const revocations = requestsTo(root.bridge, 'POST', '/api/auth/logout');
    expect(revocations.map((r) => r.headers?.Authorization)).toEqual(['Bearer tok-al']);
    const order = root.bridge.invoke.mock.calls.map(([name]) => name);
    expect(order.lastIndexOf('shell:http.fetch')).toBeLessThan(order.indexOf('logout'));
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(screen.queryByTestId('signed-out-here-only')).toBeNull();
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
  });

  it('signs out here when the service cannot be reached and says so, until the next sign-in', async () => {
    root.auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    await root.start();
    serviceUnreachableForSignOut();
    root.signOutFromMenu();
    await advance();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(screen.getByTestId('signed-out-here-only').textContent).toBe(
      'Signed out on this computer only: quarn.test could not be reached to end the sign-in there.',
    );
    expect(root.invoked('logout')).toHaveLength(1);
    expect(localStorage.getItem('kinlet_handle')).toBeNull();

    // Once a new sign-in lands, the line is gone, also after a sign-out the service confirms.
    await root.signInThroughTheBrowser();
    expect(screen.getByTestId('roster')).toBeTruthy();
    root.signOutFromMenu();
    await advance();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(screen.queryByTestId('signed-out-here-only')).toBeNull();
  });
});

describe('deleting the account', () => {
  async function deleteFromSettings(): Promise<void> {
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('menu-settings'));
    fireEvent.click(screen.getByTestId('delete-account'));
    fireEvent.change(screen.getByTestId('delete-account-handle'), { target: { value: 'al' } });
    fireEvent.click(screen.getByTestId('delete-account-submit'));
    await advance();
  }

  it('deletes on the service, forgets the sign-in here without a second request, and says so', async () => {
    root.auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    await root.start();
    await deleteFromSettings();
    expect(requestsTo(root.bridge, 'POST', '/api/account/delete').map((r) => JSON.parse(r.body ?? '{}'))).toEqual([{ confirm: 'al' }]);
    expect(requestsTo(root.bridge, 'POST', '/api/auth/logout')).toHaveLength(0);
    expect(root.invoked('logout')).toHaveLength(1);
    expect(screen.getByTestId('account-deleted')).toBeTruthy();
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
  });

  it('stays signed in and shows the service\'s reason when it refuses', async () => {
    root.auth = STORED;
    await root.start();
    root.bridge.fetch = (r) => (new URL(r.url).pathname === '/api/account/delete' ? json(400, { error: 'Type your handle to confirm.' }) : root.service(r));
    await deleteFromSettings();
    expect(screen.getByTestId('delete-account-error').textContent).toBe('Type your handle to confirm. Nothing was deleted.');
    expect(root.invoked('logout')).toHaveLength(0);
    expect(screen.queryByTestId('sign-in-screen')).toBeNull();
  });
});
