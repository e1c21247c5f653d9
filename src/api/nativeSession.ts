import { invoke, isDesktop } from "./bridge";

export interface SessionStore {
  load(): Promise<string | null>;
  save(refreshToken: string): Promise<void>;
  clear(): Promise<void>;
}

// Outside the desktop shell there is no credential store: the session lives in
// memory only and ends with the page.
export const nativeSession: SessionStore = {
  async load() {
    if (!isDesktop()) return null;
    const value = await invoke("session_load");
    return typeof value === "string" ? value : null;
  },
  async save(refreshToken) {
    if (!isDesktop()) return;
    await invoke("session_save", { refreshToken });
  },
  async clear() {
    if (!isDesktop()) return;
    await invoke("session_clear");
  },
};
