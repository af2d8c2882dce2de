import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import type { AccountDeletion } from '../../api/types';
import type { HttpRequest } from '../../bridge/shell';
import { UNTIL_RESUMED } from '../../presence/privacy';
import { SettingsView } from './SettingsView';

const PROFILE = {
  active_project: 'api', branch: 'feat-x', model: 'claude-opus-4', session_minutes: 30, tokens_today: { input: 0, output: 0 },
  top_projects: ['api', 'web'], top_languages: [], recent_topics: [], weekly_sessions: 0, streak_days: 0, stuck_signal: false,
  projects_known: ['api', 'web', 'secret-app'],
};

let bridge: FakeBridge;
let services: AppServices;
let blocks: string[];

let exportAnswer = json(200, { profile: { handle: 'me' }, messages: [{ from: 'me', to: 'ada', text: 'hi' }] });

function service(request: HttpRequest) {
  const url = new URL(request.url);
  if (url.pathname === '/api/account/export') return exportAnswer;
  if (url.pathname !== '/api/blocks') return json(404, {});
  if (request.method === 'POST') blocks = [...new Set([...blocks, JSON.parse(request.body ?? '{}').handle as string])].sort();
  if (request.method === 'DELETE') blocks = blocks.filter((h) => h !== url.searchParams.get('handle'));
  return json(200, { blocks });
}

beforeEach(() => {
  localStorage.clear();
  blocks = ['spammer'];
  bridge = fakeBridge({ extract_coding_context: () => PROFILE }, service);
  services = createAppServices(bridge);
  services.client.setHandle('me');
});

afterEach(() => cleanup());

const deleteAccount = vi.fn<(confirm: string) => Promise<AccountDeletion>>();

async function show() {
  renderWithServices(<SettingsView handle="me" onBack={vi.fn()} onDeleteAccount={deleteAccount} />, services);
  await act(async () => {});
}

const previewLines = () => screen.getAllByTestId('privacy-preview-line').map((l) => l.textContent);

describe('settings', () => {
  it('previews exactly what is published, through a hidden project and hidden branches', async () => {
    await show();
    expect(previewLines()).toEqual(['Lineapi on feat-x', 'Projectapi', 'Branchfeat-x', 'Modelclaude-opus-4', 'Phasecoding']);
    expect(screen.getAllByTestId('privacy-project').map((p) => p.dataset.project)).toEqual(['api', 'web', 'secret-app']);

    fireEvent.click(screen.getByTestId('hide-branches'));
    expect(previewLines()).toEqual(['Lineapi', 'Projectapi', 'Modelclaude-opus-4', 'Phasecoding']);
    fireEvent.click(screen.getAllByTestId('privacy-project-toggle')[0]!);
    expect(previewLines()).toEqual(['Linea private project', 'Modelclaude-opus-4', 'Phasecoding']);
    expect(services.privacy.current()).toMatchObject({ hiddenProjects: ['api'], hideBranches: true });
    expect(JSON.parse(localStorage.getItem('kinlet_privacy')!)).toMatchObject({ hiddenProjects: ['api'] });
  });

  it('goes invisible, pauses until resumed and resumes', async () => {
    await show();
    fireEvent.click(screen.getByTestId('visibility-invisible'));
    expect(screen.getByTestId('privacy-preview').textContent).toContain('Offline to everyone');
    fireEvent.click(screen.getByTestId('visibility-online'));
    fireEvent.click(screen.getByTestId('pause-resumed'));
    expect(services.privacy.current().pausedUntil).toBe(UNTIL_RESUMED);
    expect(screen.getByTestId('pause-state').textContent).toBe('Sharing paused');
    expect(previewLines()).toEqual(['LineBuilding with AI']);
    fireEvent.click(screen.getByTestId('pause-resume'));
    expect(services.privacy.current().pausedUntil).toBeNull();
  });

  it('lists blocked people from the service, blocks by handle and unblocks', async () => {
    await show();
    expect(screen.getAllByTestId('blocked-row').map((r) => r.dataset.handle)).toEqual(['spammer']);
    fireEvent.change(screen.getByTestId('block-input'), { target: { value: '@troll' } });
    await act(async () => fireEvent.click(screen.getByTestId('block-add')));
    expect(requestsTo(bridge, 'POST', '/api/blocks').map((r) => JSON.parse(r.body ?? '{}'))).toEqual([{ handle: 'troll' }]);
    expect(screen.getAllByTestId('blocked-row').map((r) => r.dataset.handle)).toEqual(['spammer', 'troll']);
    await act(async () => fireEvent.click(screen.getAllByTestId('unblock')[0]!));
    expect(screen.getAllByTestId('blocked-row').map((r) => r.dataset.handle)).toEqual(['troll']);
  });

  describe('your account', () => {
    it('saves the export as one file named for the user, and says where', async () => {
      const saved: Record<string, unknown>[] = [];
      bridge.commands['shell:downloads.save'] = (args) => {
        saved.push(args!);
        return { path: '/home/me/Downloads/quarn-me-export.json' };
      };
      await show();
      await act(async () => fireEvent.click(screen.getByTestId('export-data')));
      expect(saved).toHaveLength(1);
      expect(saved[0]!.name).toBe('quarn-me-export.json');
      expect(JSON.parse(saved[0]!.text as string)).toEqual({ profile: { handle: 'me' }, messages: [{ from: 'me', to: 'ada', text: 'hi' }] });
      expect(screen.getByTestId('export-saved').textContent).toBe('Saved to /home/me/Downloads/quarn-me-export.json');
    });

    it.each([
      ['the service refuses', () => (exportAnswer = json(401, { error: 'unauthorized' })), 'Export failed: The service answered 401.'],
      ['the file cannot be written', () => (bridge.commands['shell:downloads.save'] = () => Promise.reject(new Error('disk full'))), 'Export failed: disk full'],
    ])('says so when %s, and saves nothing', async (_name, breakIt, text) => {
      bridge.commands['shell:downloads.save'] = () => ({ path: '/x' });
      breakIt();
      await show();
      await act(async () => fireEvent.click(screen.getByTestId('export-data')));
      expect(screen.getByTestId('export-failed').textContent).toBe(text);
      exportAnswer = json(200, {});
    });

    it('deletes only once the handle is typed, and shows why when the service refuses', async () => {
      deleteAccount.mockResolvedValueOnce({ deleted: false, reason: 'type your handle to confirm Nothing was deleted.' });
      await show();
      fireEvent.click(screen.getByTestId('delete-account'));
      const submit = screen.getByTestId('delete-account-submit') as HTMLButtonElement;
      for (const typed of ['', 'm', 'you', '@mee']) {
        fireEvent.change(screen.getByTestId('delete-account-handle'), { target: { value: typed } });
        expect(submit.disabled).toBe(true);
      }
      fireEvent.change(screen.getByTestId('delete-account-handle'), { target: { value: ' @Me ' } });
      expect(submit.disabled).toBe(false);
      await act(async () => fireEvent.click(submit));
      expect(deleteAccount).toHaveBeenCalledWith('me');
      expect(screen.getByTestId('delete-account-error').textContent).toBe('type your handle to confirm Nothing was deleted.');

      fireEvent.click(screen.getByTestId('delete-account-cancel'));
      expect(screen.queryByTestId('delete-account-confirm')).toBeNull();
    });
  });
});
