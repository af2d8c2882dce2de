import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { McpStatus } from '../../bridge/commands';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { fakeBridge, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { SetupBanner } from './SetupBanner';
import { UpdateBanner } from './UpdateBanner';
import { MCP_SEEN_KEY, useSetupStatus } from './useSetupStatus';

const INSTALLED: McpStatus = { installed: true, npx_available: true, config_path: '/h/.claude.json' };
const FAILED: McpStatus = { installed: false, npx_available: true, config_path: null };
const NO_NODE: McpStatus = { installed: false, npx_available: false, config_path: null };

function Banner({ onInstallNode = () => undefined }: { onInstallNode?: () => void }) {
  const setup = useSetupStatus('ada');
  if (!setup.mcpStatus || setup.mcpBannerDismissed) return null;
  return (
    <SetupBanner
      status={setup.mcpStatus}
      onDismiss={setup.dismiss}
      onRetry={() => void setup.retry()}
      onInstallNode={onInstallNode}
      retrying={setup.retrying}
      retryError={setup.retryError}
    />
  );
}

let bridge: FakeBridge;
let services: AppServices;
let status: McpStatus;

beforeEach(() => {
  localStorage.clear();
  status = FAILED;
  bridge = fakeBridge({ check_mcp_status: () => status });
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
});

async function show(element: React.ReactElement) {
  const view = renderWithServices(element, services);
  await act(async () => {});
  return view;
}

describe('the MCP setup banner', () => {
  it('registers the server at once on a first start, says why when that fails, and "Try again" does it again', async () => {
    let finish: (value: unknown) => void = () => undefined;
    bridge.commands.install_mcp = () => new Promise((done) => (finish = done));
    await show(<Banner />);
    expect(screen.getByTestId('setup-banner-text').textContent).toBe('Setting up MCP…');
    expect((screen.getByText('Trying…') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish({ success: false, message: 'Failed to read config: Is a directory', config_path: null }));
    expect(screen.getByTestId('setup-banner-text').textContent).toBe('MCP setup failed: Failed to read config: Is a directory');

    bridge.commands.install_mcp = () => {
      status = INSTALLED;
      return { success: true, message: 'ok', config_path: '/h/.claude.json' };
    };
    await act(async () => fireEvent.click(screen.getByText('Try again')));
    expect(screen.getByTestId('setup-banner').textContent).toMatch(/^MCP active/);
  });

  it('names a refused command as the reason, and can be put away', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.commands.install_mcp = () => Promise.reject('command install_mcp failed: busy');
    await show(<Banner />);
    expect(screen.getByTestId('setup-banner-text').textContent).toBe('MCP setup failed: command install_mcp failed: busy');
    fireEvent.click(screen.getByTestId('setup-banner-dismiss'));
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('leaves a server that was registered here and is gone now to the user', async () => {
    localStorage.setItem(MCP_SEEN_KEY, 'installed');
    const install = vi.fn();
    bridge.commands.install_mcp = install;
    await show(<Banner />);
    expect(screen.getByTestId('setup-banner-text').textContent).toBe('MCP server not registered');
    expect(install).not.toHaveBeenCalled();
  });

  it('announces "MCP active" once, not again on the next start while nothing changed', async () => {
    status = INSTALLED;
    const first = await show(<Banner />);
    expect(screen.getByTestId('setup-banner').textContent).toMatch(/MCP active/);
    first.unmount();
    await show(<Banner />);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('announces "MCP active" again after it had stopped working', async () => {
    status = INSTALLED;
    (await show(<Banner />)).unmount();
    status = FAILED;
    (await show(<Banner />)).unmount();
    status = INSTALLED;
    await show(<Banner />);
    expect(screen.getByTestId('setup-banner').textContent).toMatch(/MCP active/);
  });

  it('says what Node.js is for and can be closed without opening the site', async () => {
    status = NO_NODE;
    const openSite = vi.fn();
    await show(<Banner onInstallNode={openSite} />);
    expect(screen.getByTestId('setup-banner').title).toMatch(/Claude Code reaches \/quarn through npx/);
    fireEvent.click(screen.getByTestId('setup-banner-dismiss'));
    expect(openSite).not.toHaveBeenCalled();
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });
});

describe('the update banner', () => {
  it('says the download is running, and why it failed', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0' });
    bridge.commands['shell:updater.download_and_install'] = () => new Promise((_, reject) => (fail = reject));
    await show(<UpdateBanner version="0.6.0" />);
    await act(async () => fireEvent.click(screen.getByTestId('update-banner')));
    expect(screen.getByTestId('update-banner').textContent).toBe('Downloading v0.6.0… the app restarts when it is installed');
    await act(async () => fail('signature does not match'));
    expect(screen.getByTestId('update-banner').textContent).toBe('Update failed: signature does not match — click to try again');
  });
});
