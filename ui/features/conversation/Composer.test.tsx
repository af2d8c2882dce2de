import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { pasteIntoDraft } from './codePaste';
import { Composer } from './Composer';

afterEach(cleanup);

function Harness({ onSend, initial = '' }: { onSend: (text: string) => void; initial?: string }) {
  const [draft, setDraft] = useState(initial);
  return <Composer chatWith="bo" draft={draft} sending={false} onDraft={setDraft} onSend={() => onSend(draft)} />;
}

const field = () => screen.getByTestId('composer') as HTMLTextAreaElement;

describe('the composer keys', () => {
  it.each([
    ['Enter sends', { key: 'Enter' }, true],
    ['Shift+Enter does not send', { key: 'Enter', shiftKey: true }, false],
    ['Enter confirming an input method does not send', { key: 'Enter', isComposing: true }, false],
    ['another key does not send', { key: 'a' }, false],
  ])('%s', (_name, key, sends) => {
    const onSend = vi.fn();
    render(<Harness onSend={onSend} initial={'line one\nline two'} />);
    const event = fireEvent.keyDown(field(), key);
    expect(onSend).toHaveBeenCalledTimes(sends ? 1 : 0);
    // A key that does not send is left to the field (Shift+Enter writes its new line there).
    expect(event).toBe(!sends);
  });

  it('is a multi-line field holding the draft as written', () => {
    render(<Harness onSend={vi.fn()} initial={'a\nb'} />);
    expect(field().tagName).toBe('TEXTAREA');
    expect(field().value).toBe('a\nb');
  });

  it('fences a paste of several lines of code and leaves a prose paste to the field', () => {
    render(<Harness onSend={vi.fn()} initial="look: " />);
    field().setSelectionRange(6, 6);
    const prose = fireEvent.paste(field(), { clipboardData: { getData: () => 'one line\nand another\nand a third' } });
    expect(prose).toBe(true);
    const code = fireEvent.paste(field(), { clipboardData: { getData: () => 'if (x) {\n  run();\n}' } });
    expect(code).toBe(false);
    expect(field().value).toBe('look: \n```\nif (x) {\n  run();\n}\n```\n');
  });
});

describe('a paste into the draft', () => {
  it.each([
    ['code at the start', '', 0, 0, 'def f():\n    return 1\n\nprint(f())\n', '```\ndef f():\n    return 1\n\nprint(f())\n```\n'],
    ['code after words, on a line of its own', 'see', 3, 3, 'a = 1;\nb = 2;\nc = a + b;', 'see\n```\na = 1;\nb = 2;\nc = a + b;\n```\n'],
    ['code replacing the selection', 'x OLD y', 2, 5, 'a();\nb();\nc();', 'x \n```\na();\nb();\nc();\n```\n y'],
    ['Windows line ends', '', 0, 0, 'a();\r\nb();\r\nc();', '```\na();\nb();\nc();\n```\n'],
  ])('%s is fenced', (_name, draft, start, end, pasted, result) => {
    const edit = pasteIntoDraft(draft, start, end, pasted);
    expect(edit?.text).toBe(result);
    expect(edit?.caret).toBe(result.length - (draft.length - end));
  });

  it.each([
    ['two lines of code', 'a();\nb();'],
    ['three lines of prose', 'Hi there\nI saw your message\nThanks'],
    ['code already fenced', '```\na();\nb();\nc();\n```'],
  ])('%s is left as it is', (_name, pasted) => {
    expect(pasteIntoDraft('', 0, 0, pasted)).toBeNull();
  });
});
