// The desktop shell injects `window.__ORVANE__` before the page's script runs.
// Its promise resolves with the command's JSON value or rejects with the bare
// error code text. Without it the page runs as a browser preview.

export interface DesktopBridge {
  desktop: true;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ORVANE__?: DesktopBridge;
  }
}

function bridge(): DesktopBridge | null {
  const candidate = typeof window === "undefined" ? undefined : window.__ORVANE__;
  return candidate && candidate.desktop === true && typeof candidate.invoke === "function" ? candidate : null;
}

export function isDesktop(): boolean {
  return bridge() !== null;
}

/** The rejection text used when a command is called outside the desktop shell. */
export const NO_DESKTOP = "no_desktop";

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_DESKTOP);
  return b.invoke(cmd, args) as Promise<T>;
}
