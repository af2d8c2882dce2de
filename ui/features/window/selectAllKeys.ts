/** Whether `target` takes typed text, where Ctrl+A selects its own content. */
function takesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(target.type);
}

/**
 * Ctrl+A (or Cmd+A) outside a text field would select every label of the window, as in a web page;
 * an app window selects nothing then. Inside a field it keeps selecting the field's text.
 */
export function keepSelectAllInFields(event: KeyboardEvent): void {
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a' && !takesText(event.target)) {
    event.preventDefault();
  }
}

/** Installs the window's key rules on `target` (the document); answers their removal. */
export function installWindowKeys(target: Document = document): () => void {
  target.addEventListener('keydown', keepSelectAllInFields);
  return () => target.removeEventListener('keydown', keepSelectAllInFields);
}
