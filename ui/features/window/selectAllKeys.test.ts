import { afterEach, describe, expect, it } from 'vitest';

import { installWindowKeys } from './selectAllKeys';

describe('Ctrl+A in the window', () => {
  let remove = () => {};
  afterEach(() => {
    remove();
    document.body.innerHTML = '';
  });

  it.each([
    ['a label', '<div id="t" tabindex="0">Ada</div>', { ctrlKey: true }, true],
    ['a button', '<button id="t">Sign out</button>', { ctrlKey: true }, true],
    ['the body with Cmd', '<div id="t" tabindex="0">x</div>', { metaKey: true }, true],
    ['a text field', '<input id="t" type="text" />', { ctrlKey: true }, false],
    ['a search field', '<input id="t" type="search" />', { ctrlKey: true }, false],
    ['a message box', '<textarea id="t"></textarea>', { ctrlKey: true }, false],
    ['a label without Ctrl', '<div id="t" tabindex="0">Ada</div>', {}, false],
  ])('on %s: default prevented %s', (_, html, modifiers, prevented) => {
    remove = installWindowKeys();
    document.body.innerHTML = html;
    const target = document.getElementById('t')!;
    const event = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true, ...modifiers });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
  });
});
