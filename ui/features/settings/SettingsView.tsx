// Settings: what leaves the machine (visibility, a pause, private projects, branch names), a preview of
// exactly what others get, and the people the user blocked.
import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';

import { useServices } from '../../api/AppServices';
import type { CodingDNA } from '../../bridge/commands';
import { presenceFromProfile } from '../../presence/presencePayload';
import { paused, privatePresence, UNTIL_RESUMED, type PrivacySettings } from '../../presence/privacy';
import { knownProjects, privacyState } from './privacyText';
import { BackButton, HeaderBar, Screen } from '../../theme/layout';
import type { AccountDeletion } from '../../api/types';
import { AccountSection } from './AccountSection';
import { useBlocks } from './useBlocks';
import { tomorrow, usePrivacy } from './usePrivacy';

const HOUR_MS = 3_600_000;

const sectionTitle: CSSProperties = { fontSize: 11, fontWeight: 600, color: 'var(--text-sub)', textTransform: 'uppercase', letterSpacing: 0.5, margin: '14px 0 6px' };
const rowStyle: CSSProperties = { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8, padding: '5px 0', fontSize: 12, color: 'var(--text-body)' };
const smallButton: CSSProperties = { background: 'var(--surface-button)', border: 'none', borderRadius: 4, color: 'var(--text-strong)', fontSize: 11, padding: '3px 8px', cursor: 'pointer', flexShrink: 0 };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <h2 style={sectionTitle}>{title}</h2>
      {children}
    </section>
  );
}

function Choice({ testId, label, checked, onChange }: { testId: string; label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label style={{ ...rowStyle, justifyContent: 'flex-start', cursor: 'pointer' }}>
      <input data-testid={testId} type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function Preview({ profile, settings, handle }: { profile: CodingDNA | null; settings: PrivacySettings; handle: string }) {
  const shown = profile ? privatePresence(presenceFromProfile(profile), profile, settings, Date.now()) : null;
  const lines: [string, string][] = [];
  if (shown && shown !== 'offline') {
    lines.push(['Line', shown.workingOn]);
    if (shown.project) lines.push(['Project', shown.project]);
    for (const key of ['branch', 'model', 'phase'] as const) {
      const value = shown.clientMetadata[key];
      if (typeof value === 'string' && value !== '') lines.push([key[0]!.toUpperCase() + key.slice(1), value]);
    }
  }
  return (
    <div data-testid="privacy-preview" style={{ background: 'var(--surface-raised)', border: '1px solid var(--border)', borderRadius: 6, padding: 8, fontSize: 12 }}>
      <div style={{ color: 'var(--text-strong)', fontWeight: 600 }}>@{handle}</div>
      {shown === 'offline' && <div style={{ color: 'var(--text-muted)' }}>Offline to everyone</div>}
      {shown === null && <div style={{ color: 'var(--text-muted)' }}>Online via Kinlet</div>}
      {lines.map(([label, value]) => (
        <div key={label} data-testid="privacy-preview-line" style={{ display: 'flex', gap: 6, color: 'var(--text-body)' }}>
          <span style={{ color: 'var(--text-dim)', minWidth: 52 }}>{label}</span>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{value}</span>
        </div>
      ))}
    </div>
  );
}

export function SettingsView({
  handle,
  onBack,
  onDeleteAccount,
}: {
  handle: string;
  onBack: () => void;
  onDeleteAccount: (confirm: string) => Promise<AccountDeletion>;
}) {
  const { codingContext } = useServices();
  const [settings, update] = usePrivacy();
  const blocks = useBlocks();
  const [profile, setProfile] = useState<CodingDNA | null>(null);
  const [blockDraft, setBlockDraft] = useState('');
  useEffect(() => {
    let current = true;
    void codingContext.profile().then((p) => current && setProfile(p));
    return () => {
      current = false;
    };
  }, [codingContext]);

  const now = Date.now();
  const state = privacyState(settings, now);
  const hide = (project: string, hidden: boolean) =>
    update({ hiddenProjects: hidden ? [...settings.hiddenProjects, project] : settings.hiddenProjects.filter((p) => p !== project) });
  const projects = [...new Set([...knownProjects(profile), ...settings.hiddenProjects])];

  return (
    <Screen data-testid="settings-view">
      <HeaderBar>
        <BackButton onClick={onBack} />
        <span style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-title)' }}>Settings</span>
      </HeaderBar>
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '0 14px 14px' }}>
        <Section title="Visibility">
          <div role="radiogroup" aria-label="Visibility" style={{ display: 'flex', gap: 6 }}>
            {([false, true] as const).map((invisible) => (
              <button
                key={String(invisible)}
                role="radio"
                aria-checked={settings.invisible === invisible}
                data-testid={invisible ? 'visibility-invisible' : 'visibility-online'}
                onClick={() => update({ invisible })}
                style={{ ...smallButton, flex: 1, padding: '6px 8px', background: settings.invisible === invisible ? 'var(--accent)' : 'var(--surface-button)' }}
              >
                {invisible ? 'Invisible' : 'Online'}
              </button>
            ))}
          </div>
          <div style={{ fontSize: 11, color: 'var(--text-muted)', marginTop: 6 }}>
            {settings.invisible ? 'You appear offline to everyone. You still see who is here and get your messages.' : 'People on /quarn see you online.'}
          </div>
          <div style={rowStyle}>
            <span data-testid="pause-state">{state && state !== 'Invisible' ? state : 'Sharing what you work on'}</span>
            {paused(settings, now) ? (
              <button data-testid="pause-resume" style={smallButton} onClick={() => update({ pausedUntil: null })}>
                Resume
              </button>
            ) : null}
          </div>
          {!paused(settings, now) && (
            <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
              <span style={{ fontSize: 11, color: 'var(--text-muted)', alignSelf: 'center' }}>Pause:</span>
              <button data-testid="pause-hour" style={smallButton} onClick={() => update({ pausedUntil: Date.now() + HOUR_MS })}>
                1 hour
              </button>
              <button data-testid="pause-tomorrow" style={smallButton} onClick={() => update({ pausedUntil: tomorrow(new Date()) })}>
                Until tomorrow
              </button>
              <button data-testid="pause-resumed" style={smallButton} onClick={() => update({ pausedUntil: UNTIL_RESUMED })}>
                Until I resume
              </button>
            </div>
          )}
        </Section>

        <Section title="Projects">
          {projects.length === 0 && <div style={{ fontSize: 11, color: 'var(--text-muted)' }}>No projects seen in your agent sessions yet.</div>}
          {projects.map((project) => {
            const hidden = settings.hiddenProjects.includes(project);
            return (
              <div key={project} data-testid="privacy-project" data-project={project} style={rowStyle}>
                <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: hidden ? 'var(--text-muted)' : 'var(--text-body)' }}>
                  {project}
                  {hidden ? ' · private' : ''}
                </span>
                <button data-testid="privacy-project-toggle" style={smallButton} onClick={() => hide(project, !hidden)}>
                  {hidden ? 'Show' : 'Hide'}
                </button>
              </div>
            );
          })}
          <Choice testId="hide-branches" label="Don't share branch names" checked={settings.hideBranches} onChange={(hideBranches) => update({ hideBranches })} />
        </Section>

        <Section title="What others see">
          <Preview profile={profile} settings={settings} handle={handle} />
        </Section>

        <Section title="Blocked">
          <form
            style={{ display: 'flex', gap: 6 }}
            onSubmit={(event) => {
              event.preventDefault();
              const target = blockDraft.trim().replace(/^@/, '');
              if (target !== '') void blocks.block(target).then((done) => done && setBlockDraft(''));
            }}
          >
            <input
              data-testid="block-input"
              aria-label="Handle to block"
              placeholder="@handle"
              value={blockDraft}
              onChange={(e) => setBlockDraft(e.target.value)}
              style={{ flex: 1, minWidth: 0, background: 'var(--surface-raised)', border: '1px solid var(--border-high)', borderRadius: 4, color: 'var(--text-strong)', padding: '4px 6px', fontSize: 12 }}
            />
            <button data-testid="block-add" type="submit" style={smallButton}>
              Block
            </button>
          </form>
          {blocks.list === null && <div style={{ fontSize: 11, color: 'var(--text-muted)', marginTop: 6 }}>Loading…</div>}
          {blocks.list?.length === 0 && <div style={{ fontSize: 11, color: 'var(--text-muted)', marginTop: 6 }}>Nobody is blocked.</div>}
          {blocks.list?.map((blocked) => (
            <div key={blocked} data-testid="blocked-row" data-handle={blocked} style={rowStyle}>
              <span>@{blocked}</span>
              <button data-testid="unblock" style={smallButton} onClick={() => void blocks.unblock(blocked)}>
                Unblock
              </button>
            </div>
          ))}
          <div style={{ fontSize: 11, color: 'var(--text-muted)', marginTop: 6 }}>
            Someone you block cannot message, pair with or call you, see you online or watch your session. They are not told.
          </div>
        </Section>

        <Section title="Your account">
          <AccountSection handle={handle} onDeleteAccount={onDeleteAccount} />
        </Section>
      </div>
    </Screen>
  );
}
