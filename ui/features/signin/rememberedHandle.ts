// The handle of the last browser sign-in, kept in the page's local storage across restarts.
export const HANDLE_KEY = 'kinlet_handle';

export function rememberedHandle(): string | null {
  try {
    const handle = localStorage.getItem(HANDLE_KEY);
    return handle ? handle : null;
  } catch {
    return null;
  }
}

export function rememberHandle(handle: string): void {
  try {
    localStorage.setItem(HANDLE_KEY, handle);
  } catch {
    // Without storage the next start simply asks the backend for its stored sign-in.
  }
}

export function forgetHandle(): void {
  try {
    localStorage.removeItem(HANDLE_KEY);
  } catch {
    // Nothing remembered that could be forgotten.
  }
}
