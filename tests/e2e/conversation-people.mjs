// What the conversation tests do as a user would: open someone's conversation from the roster, and
// write a message into it.
import { waitFor } from './harness.mjs';

const ENTER = '\uE007';

const script = (app, code, ...args) => app.session.executeScript(code, ...args);

/** Who the open conversation is with, or null on another screen. */
export const conversationWith = (app) =>
  script(app, 'return document.querySelector(\'[data-testid="conversation"]\')?.dataset.with ?? null');

/** Opens the conversation with `peer` from the roster (their row, or the recent conversation). */
export async function openConversation(app, peer) {
  const row = `[data-testid="roster-row"][data-handle="${peer}"], [data-testid="recent-row"][data-handle="${peer}"]`;
  await waitFor(async () => (await script(app, 'return document.querySelectorAll(arguments[0]).length', row)) > 0, `@${peer} in the roster`, 30000);
  await (await app.session.findElement({ css: row })).click();
  await waitFor(async () => (await conversationWith(app)) === peer, `the conversation with @${peer}`);
}

/** Types `text` into the composer and sends it with Enter. */
export async function write(app, text) {
  await (await app.session.findElement({ css: '[data-testid="composer"]' })).sendKeys(text, ENTER);
}
