// The conversation benchmark's page: the real ConversationView on a conversation of `messages`
// messages, of which the local cache holds the newest 100 as the app's does, and the service (answered
// here, so it costs nothing) holds them all.
// - mode=open: opened again and again; for each opening it times the synchronous mount (the cache read
//   included) and the time until the frame that shows the history is painted.
// - mode=scroll: opened once, then scrolled up a wheel step per frame until `back` more messages are
//   drawn (older pages fetched as the reader reaches them); it times every frame meanwhile.
// It posts the figures to the page's origin (the runner's server).
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import { ConversationView } from '../../features/conversation/ConversationView';
import { AppServicesProvider } from '../../api/AppServices';
import { toPresenceRecord, type ChatMessage } from '../../api/records';
import type { HttpRequest, HttpResponse } from '../../bridge/shell';
import { afterPaint, percentile } from '../paint';
import '../../theme/tokens.css';
import { benchServices } from '../services';

const params = new URLSearchParams(location.search);
const OPENS = Number(params.get('opens') ?? 30);
const MESSAGES = Number(params.get('messages') ?? 100);
const MODE = params.get('mode') ?? 'open';
const BACK = Number(params.get('back') ?? 1000);
const WHEEL_STEP_PX = 100;
const CACHED = 100;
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

const conversation = history();
let fetchedPages = 0;

// The service's answers to the conversation's reads, from the page: the service is not what is measured here.
function service(request: HttpRequest): HttpResponse {
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.pathname !== '/api/messages' || !url.searchParams.has('with')) return { status: 200, headers: {}, body: '{}' };
  const before = Number(url.searchParams.get('before') ?? Number.POSITIVE_INFINITY);
  const limit = Math.min(Number(url.searchParams.get('limit') ?? 200), 200);
  if (url.searchParams.has('before')) fetchedPages += 1;
  const older = conversation.filter((m) => Number(m.id) < before);
  const page = older.slice(Math.max(0, older.length - limit)).map((m) => ({ id: m.id, from: m.from, to: m.to, body: m.content, created_at: m.timestamp, read: true }));
  return { status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ messages: page }) };
}

const services = benchServices([], service);
services.client.setHandle(ME);
const drawnRows = () => document.querySelectorAll('[data-testid="message"]').length;

/** Scrolls up a wheel step per frame until `BACK` more messages are drawn; answers each frame's length. */
async function scrollBack(): Promise<{ frames: number[]; drawn: number; fetched: number }> {
  const list = document.querySelector<HTMLElement>('[data-testid="message-list"]')!;
  const start = drawnRows();
  const frames: number[] = [];
  let last = performance.now();
  const deadline = last + 120_000;
  while (drawnRows() < start + BACK && performance.now() < deadline) {
    list.scrollTop = Math.max(0, list.scrollTop - WHEEL_STEP_PX);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const now = performance.now();
    frames.push(now - last);
    last = now;
  }
  return { frames, drawn: drawnRows() - start, fetched: fetchedPages };
}

async function run(): Promise<void> {
  localStorage.clear();
  localStorage.setItem(`quarn_thread_${[ME, PEER].sort().join('_')}`, JSON.stringify(conversation.slice(-CACHED)));
  const root = createRoot(document.getElementById('root')!);
  const noBack = () => {};
  if (MODE === 'scroll') {
    flushSync(() =>
      root.render(
        <AppServicesProvider services={services}>
          <ConversationView handle={ME} chatWith={PEER} users={users} onBack={noBack} />
        </AppServicesProvider>,
      ),
    );
    // The service's newest page lands before scrolling starts.
    for (let i = 0; i < 10; i += 1) await afterPaint();
    const { frames, drawn, fetched } = await scrollBack();
    const result = {
      engine: navigator.userAgent,
      frames: frames.length,
      drawn,
      fetched,
      frameMedian: percentile(frames, 50),
      frameP95: percentile(frames, 95),
      frameMax: Math.max(...frames),
      longFrames: frames.filter((f) => f > 1000 / 60 + 1).length,
    };
    await fetch('/result', { method: 'POST', body: JSON.stringify(result) });
    return;
  }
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
