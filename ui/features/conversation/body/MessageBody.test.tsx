import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { MessageBody } from './MessageBody';

afterEach(cleanup);

function draw(text: string, open = vi.fn()) {
  const { container } = render(<MessageBody text={text} onOpenLink={open} />);
  return container;
}

describe('a message drawn as Markdown', () => {
  it.each([
    ['inline code', 'run `npm ci` first', 'code[data-testid="inline-code"]', 'npm ci'],
    ['bold', 'this is **bold**', 'strong', 'bold'],
    ['italic', 'this is _italic_', 'em', 'italic'],
    ['a quote', '> quoted words', 'blockquote', 'quoted words'],
    ['an ordered list', '1. one\n2. two', 'ol > li:nth-child(2)', 'two'],
    ['a list nested in a list', '- outer\n  - inner\n- last', 'ul > li > ul > li', 'inner'],
    ['a fence without a language', '```\nplain <b>text</b>\n```', '[data-testid="code-block"][data-lang=""] code', 'plain <b>text</b>'],
    ['a fence in an unknown language', '```cobol\nDISPLAY "HI".\n```', '[data-testid="code-block"][data-lang=""] code', 'DISPLAY "HI".'],
    ['a fence in a known language', '```ts\nconst a = 1;\n```', '[data-testid="code-block"][data-lang="typescript"] code', 'const a = 1;'],
  ])('%s', (_name, text, selector, shown) => {
    const element = draw(text).querySelector(selector);
    expect(element?.textContent).toBe(shown);
  });

  it.each([
    ['a script element', 'look <script>window.hacked = 1</script> here'],
    ['an image with an error handler', '<img src=x onerror="window.hacked = 1">'],
    ['an iframe block', '<iframe src="https://evil.test"></iframe>\n\nafter'],
    ['a script inside a link', '[<script>x</script>](https://ok.test)'],
  ])('%s stays text', (_name, text) => {
    const container = draw(text);
    expect(container.querySelector('script, img, iframe')).toBeNull();
    expect(container.textContent).toContain('<');
  });

  it.each([
    ['javascript:', '[click](javascript:alert(1))', 'click'],
    ['data:', '[click](data:text/html,<b>x</b>)', 'click'],
    ['file:', '[click](file:///etc/passwd)', 'click'],
    ['an image of another scheme', '![pic](javascript:alert(1))', 'pic'],
  ])('a %s link is not a link', (_name, text, shown) => {
    const container = draw(text);
    expect(container.querySelector('a')).toBeNull();
    expect(container.textContent).toBe(shown);
  });

  it.each([
    ['a link with other words', '[the docs](https://docs.test/a?b=1)', 'the docs', 'https://docs.test/a?b=1'],
    ['a bare address', 'see https://docs.test/x for more', 'https://docs.test/x', 'https://docs.test/x'],
    ['an address in angle brackets', '<http://docs.test>', 'http://docs.test', 'http://docs.test/'],
  ])('%s shows its target on hover and opens it in the browser', (_name, text, shown, target) => {
    const open = vi.fn();
    draw(text, open);
    const link = screen.getByTestId('message-link');
    expect(link.textContent).toBe(shown);
    expect(link.getAttribute('title')).toBe(target);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith(target);
  });

  it('colours a known language once it has loaded, as spans of the code text', async () => {
    const container = draw('```python\ndef f(x):\n    return "<x>"\n```');
    const code = container.querySelector('code')!;
    await waitFor(() => expect(code.dataset.highlighted).toBe('1'));
    expect(code.textContent).toBe('def f(x):\n    return "<x>"');
    expect(code.querySelector('span')).not.toBeNull();
    expect(code.querySelector('x')).toBeNull();
  });

  it('copies the code of a block', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    draw('```bash\necho hi\n```');
    fireEvent.click(screen.getByTestId('code-copy'));
    await waitFor(() => expect(screen.getByTestId('code-copy').textContent).toBe('Copied'));
    expect(writeText).toHaveBeenCalledWith('echo hi');
  });
});
