#!/usr/bin/env node
// Stand-in for the desktop's default browser in end-to-end tests: given the sign-in address the app
// opens, it completes the service's development sign-in with a real HTTP client, as a person would
// by typing a handle into the page and following the redirect to the app's loopback callback.
import { appendFileSync } from 'node:fs';

const address = process.argv[2];
const log = (line) => process.env.KINLET_FAKE_BROWSER_LOG && appendFileSync(process.env.KINLET_FAKE_BROWSER_LOG, `${line}\n`);
log(`open ${address}`);
// What the app hands the programs it starts: its own start-up settings must not reach them.
log(`environment GDK_GL=${process.env.GDK_GL ?? ''} __EGL_VENDOR_LIBRARY_DIRS=${process.env.__EGL_VENDOR_LIBRARY_DIRS ?? ''}`);
try {
  const url = new URL(address);
  if (!url.pathname.startsWith('/api/auth/github')) {
    log(`ignored ${address}`);
    process.exit(0);
  }
  const page = await fetch(url);
  log(`sign-in page ${page.status}`);
  const form = new URLSearchParams({
    handle: process.env.KINLET_FAKE_BROWSER_HANDLE ?? 'e2e-builder',
    redirect: url.searchParams.get('redirect') ?? '',
  });
  const answer = await fetch(new URL('/api/auth/dev', url.origin), {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: form,
    redirect: 'manual',
  });
  const callback = answer.headers.get('location');
  log(`dev sign-in ${answer.status} -> ${callback ? new URL(callback).pathname : 'none'}`);
  const confirmation = await fetch(callback);
  const html = await confirmation.text();
  log(`callback ${confirmation.status} ${html.length} bytes`);
} catch (error) {
  log(`error ${error}`);
  process.exit(1);
}
