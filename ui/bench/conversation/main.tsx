// The conversation benchmark's page: the real ConversationView opened on a conversation of 100 cached
// messages, again and again. For each opening it times the synchronous mount (the cache read included)
// and the time until the frame that shows the history is painted; it posts the figures to the page's
// origin (the runner's server).
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import { ConversationView } from '../../features/conversation/ConversationView';
import { AppServicesProvider } from '../../api/AppServices';
import { toPresenceRecord, type ChatMessage } from '../../api/records';
import { afterPaint, percentile } from '../paint';
import '../../theme/tokens.css';
import { benchServices } from '../services';

const params = new URLSearchParams(location.search);
const OPENS = Number(params.get('opens') ?? 30);
const MESSAGES = Number(params.get('messages') ?? 100);
const WARMUP = 3;
const ME = 'bench-me';
const PEER = 'bench-peer';

const LINES = [
  'did the migration go through on staging?',
  'yes, but the index on sessions took four minutes, I think we should build it concurrently next time',
  'ok',
  'can you look at the flaky reconnect test when you have a sec? it fails about once in twenty runs on CI and I could not make it fail locally',
  'on it',
  'shipping the presence fix now 🚀',
];

function history(): ChatMessage[] {
  const start = Date.now() - MESSAGES * 60_000;
  return Array.from({ length: MESSAGES }, (_, i) => {
    const mine = i % 3 === 1;
    return {
      id: String(i + 1),
      from: mine ? ME : PEER,
      to: mine ? PEER : ME,
      content: LINES[i % LINES.length]!,
      timestamp: new Date(start + i * 60_000).toISOString(),
      status: 'read',
    };
  });
}

const meta = { branch: 'fix/reconnect', tech_stack: ['TypeScript', 'Rust', 'SQL'], session_minutes: 95, recent_topics: ['sse', 'sqlite'] };
const users = [
  toPresenceRecord({ handle: ME, project: 'kinlet', clientMetadata: meta }, 'active'),
  toPresenceRecord({ handle: PEER, displayName: 'Bench Peer', project: 'kinlet', workingOn: 'kinlet on fix/reconnect', clientMetadata: meta }, 'active'),
];

// Nothing leaves the page: the service is not what is measured here.
const services = benchServices();

async function run(): Promise<void> {
  localStorage.clear();
  localStorage.setItem(`quarn_thread_${[ME, PEER].sort().join('_')}`, JSON.stringify(history()));
  const root = createRoot(document.getElementById('root')!);
  const noBack = () => {};
  const sync: number[] = [];
  const painted: number[] = [];
  let rows = 0;
  for (let open = 0; open < OPENS + WARMUP; open += 1) {
    const start = performance.now();
    flushSync(() =>
      root.render(
        <AppServicesProvider services={services}>
          <ConversationView key={open} handle={ME} chatWith={PEER} users={users} onBack={noBack} />
        </AppServicesProvider>,
      ),
    );
    const mounted = performance.now();
    rows = document.querySelectorAll('[data-testid="message"]').length;
    await afterPaint();
    const done = performance.now();
    if (open >= WARMUP) {
      sync.push(mounted - start);
      painted.push(done - start);
    }
    flushSync(() => root.render(null));
    await afterPaint();
  }
  const result = {
    engine: navigator.userAgent,
    opens: OPENS,
    rows,
    syncMedian: percentile(sync, 50),
    syncP95: percentile(sync, 95),
    paintMedian: percentile(painted, 50),
    paintP95: percentile(painted, 95),
  };
  await fetch('/result', { method: 'POST', body: JSON.stringify(result) });
}

void run().catch((error) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(error) }) }));
