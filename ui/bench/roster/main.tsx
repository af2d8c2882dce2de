// The roster benchmark's page: the real RosterView fed a 1,000-person network, then a series of presence
// updates. For each update it times the synchronous derivation and render, and the time until the frame
// after it is painted; it posts the figures to the page's origin (the runner's server).
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';

import { RosterView } from '../../features/roster/RosterView';
import { AppServicesProvider } from '../../api/AppServices';
import { PresenceMirror } from '../../api/presenceMirror';
import { toPresenceAnswer } from '../../api/records';
import { presenceAnswerAt, presenceDeltaAt, threadsAt } from './population';
import { afterPaint, percentile } from '../paint';
import type { PresenceRecord, SessionRecord, ThreadSummary } from '../../api/records';
import '../../theme/tokens.css';
import { benchServices } from '../services';

const params = new URLSearchParams(location.search);
const USERS = Number(params.get('users') ?? 1000);
const THREADS = Number(params.get('threads') ?? 200);
const UPDATES = Number(params.get('updates') ?? 30);
// `delta`: the app's reads of a versioned service (only what changed, applied to the list it holds);
// `full`: every read brings the whole list as new records.
const FEED = params.get('feed') ?? 'delta';
const WARMUP = 3;

const services = benchServices(['builder-7', 'builder-8']);

// The root hands the roster stable callbacks; so does the benchmark.
const openConversation = () => {};

async function run(): Promise<void> {
  // The machines that run this have no way out to GitHub: every picture would fail after a network
  // attempt. Start with the initial tiles, as a long-running app has for pictures that failed.
  for (const user of toPresenceAnswer(presenceAnswerAt(USERS, 0)).users) services.failedAvatars.note(user.handle);
  for (const thread of threadsAt(THREADS, 0)) services.failedAvatars.note(thread.with);
  const root = createRoot(document.getElementById('root')!);
  const mirror = new PresenceMirror();
  const render = (tick: number) => {
    // The mapping of the service's answer is the roster's poll, not its view: it is built before timing.
    const answer = toPresenceAnswer(tick === 0 || FEED === 'full' ? presenceAnswerAt(USERS, tick) : presenceDeltaAt(USERS, tick));
    const threads = threadsAt(THREADS, tick);
    return () => {
      const presence = mirror.apply(answer);
      flushSync(() => root.render(view(presence, threads)));
    };
  };
  const view = (presence: { users: PresenceRecord[]; sessions: SessionRecord[] }, threads: ThreadSummary[]) => (
      <AppServicesProvider services={services}>
        <RosterView handle="me" users={presence.users} sessions={presence.sessions} threads={threads} presenceError={false} pairedWith={null} isLive={false} onUserClick={openConversation} />
      </AppServicesProvider>
  );
  render(0)();
  await afterPaint();
  const sync: number[] = [];
  const painted: number[] = [];
  for (let tick = 1; tick <= UPDATES + WARMUP; tick += 1) {
    const apply = render(tick);
    const start = performance.now();
    apply();
    const rendered = performance.now();
    await afterPaint();
    const done = performance.now();
    if (tick > WARMUP) {
      sync.push(rendered - start);
      painted.push(done - start);
    }
  }
  const memory = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
  const result = {
    engine: navigator.userAgent,
    users: USERS,
    feed: FEED,
    threads: THREADS,
    updates: UPDATES,
    rows: document.querySelectorAll('[data-testid="roster-row"]').length,
    syncMedian: percentile(sync, 50),
    syncP95: percentile(sync, 95),
    paintMedian: percentile(painted, 50),
    paintP95: percentile(painted, 95),
    jsHeap: memory ? memory.usedJSHeapSize : null,
  };
  await fetch('/result', { method: 'POST', body: JSON.stringify(result) });
}

void run().catch((error) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(error) }) }));
