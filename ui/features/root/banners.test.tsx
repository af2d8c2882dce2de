import { cleanup, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { McpStatus } from '../../bridge/commands';
import { advance } from '../../api/testing/advance';
import { STORED, rootHarness } from './testing/rootHarness';

// The setup and update banners as the root shows them over its screens.

const root = rootHarness();

describe('setup banner', () => {
  function mcp(status: McpStatus) {
    root.bridge.commands.check_mcp_status = () => status;
  }
  const INSTALLED = { installed: true, npx_available: true, config_path: '/h/.claude.json' };
  const FAILED = { installed: false, npx_available: true, config_path: null };
  const NO_NODE = { installed: false, npx_available: false, config_path: null };

  it('shows the green form, which goes away by itself after 10 s', async () => {
    root.auth = STORED;
    mcp(INSTALLED);
    await root.start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP active — restart Claude Code to connect');
    await advance(9_999);
    expect(screen.queryByTestId('setup-banner')).not.toBeNull();
    await advance(1);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('is dismissed by a click and hidden on every screen but the roster', async () => {
    root.auth = STORED;
    mcp(NO_NODE);
    await root.start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('Install Node.js for terminal integration');
    expect(screen.queryByText('Try again')).toBeNull();
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
    fireEvent.click(screen.getByTestId('back'));
    fireEvent.click(screen.getByTestId('setup-banner'));
    expect(root.invoked('shell:opener.open_url')).toEqual([['shell:opener.open_url', { url: 'https://nodejs.test' }]]);
  });

  it('registers the server itself on a first start, turns green, then dismisses itself', async () => {
    root.auth = STORED;
    mcp(FAILED);
    root.bridge.commands.install_mcp = () => {
      mcp(INSTALLED);
      return { success: true, message: 'ok', config_path: '/h/.claude.json' };
    };
    await root.start();
    await advance();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP active — restart Claude Code to connect');
    await advance(10_000);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('shows why the registration failed, with "Try again"', async () => {
    root.auth = STORED;
    mcp(FAILED);
    root.bridge.commands.install_mcp = () => Promise.reject('cannot write config');
    await root.start();
    await advance();
    expect(root.warn).toHaveBeenCalledWith('MCP retry error:', 'cannot write config');
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP setup failed: cannot write configTry again');
    fireEvent.click(screen.getByText('Try again'));
    await advance();
    expect(root.invoked('install_mcp')).toHaveLength(2);
  });
});

describe('update banner', () => {
  it('offers the release on every screen and installs and restarts on a click', async () => {
    root.auth = STORED;
    root.bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    root.bridge.commands['shell:updater.download_and_install'] = () => null;
    root.bridge.commands['shell:process.restart'] = () => null;
    await root.start();
    expect(screen.getByTestId('update-banner').textContent).toBe('v0.6.0 available — click to install');
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    fireEvent.click(screen.getByTestId('update-banner'));
    await advance();
    expect(root.bridge.invoke.mock.calls.map(([n]) => n).filter((n) => String(n).startsWith('shell:updater') || n === 'shell:process.restart')).toEqual([
      'shell:updater.check',
      'shell:updater.check',
      'shell:updater.download_and_install',
      'shell:process.restart',
    ]);
  });

  it('is not offered on the sign-in screen, nor when the check fails', async () => {
    root.bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    await root.start();
    expect(screen.queryByTestId('update-banner')).toBeNull();
    cleanup();
    root.auth = STORED;
    root.bridge.commands['shell:updater.check'] = () => Promise.reject('offline');
    await root.start();
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });
});
