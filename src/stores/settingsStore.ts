import { create } from "zustand";
import { createJSONStorage, persist, type StateStorage } from "zustand/middleware";

export type AutoUpdate = "install" | "notify" | "off";

export interface SettingsState {
  autoUpdate: AutoUpdate;
  setAutoUpdate(value: AutoUpdate): void;
}

export const SETTINGS_KEY = "ov.settings";
const DEFAULT_AUTO_UPDATE: AutoUpdate = "notify";

export const autoUpdateOptions: { value: AutoUpdate; label: string; description?: string }[] = [
  { value: "install", label: "Install updates automatically" },
  { value: "notify", label: "Tell me, and let me choose", description: "Recommended" },
  { value: "off", label: "Do not check automatically" },
];

export const themeOptions: { value: string; label: string; unavailableReason?: string }[] = [
  { value: "dark", label: "Dark" },
  { value: "light", label: "Light", unavailableReason: "Not available yet" },
  { value: "system", label: "Match system", unavailableReason: "Not available yet" },
];

export function parseAutoUpdate(value: unknown): AutoUpdate | undefined {
  return value === "install" || value === "notify" || value === "off" ? value : undefined;
}

// A storage that refuses a write (full, or taken away) must not break the
// choice in memory: the write is dropped with a warning.
function localStorageOrThrow(): StateStorage {
  const storage = window.localStorage;
  return {
    getItem: (name) => storage.getItem(name),
    setItem: (name, value) => {
      try {
        storage.setItem(name, value);
      } catch (failure) {
        console.warn(`The setting could not be saved: ${String(failure)}`);
      }
    },
    removeItem: (name) => storage.removeItem(name),
  };
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      autoUpdate: DEFAULT_AUTO_UPDATE,
      setAutoUpdate(value) {
        set({ autoUpdate: value });
      },
    }),
    {
      name: SETTINGS_KEY,
      version: 1,
      storage: createJSONStorage(localStorageOrThrow),
      partialize: (state) => ({ autoUpdate: state.autoUpdate }),
      // Only a known choice is taken from storage; anything else reads as the default.
      merge: (stored, current) => {
        const state = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
        return { ...current, autoUpdate: parseAutoUpdate(state.autoUpdate) ?? DEFAULT_AUTO_UPDATE };
      },
    },
  ),
);
