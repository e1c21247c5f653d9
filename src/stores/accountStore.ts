import { create } from "zustand";
import { errorMessage } from "../api/errors";
import { services } from "../api/services";
import type { Account, ActivityEntry, ActivityKind } from "../api/types";
import { expireOnUnauthorized } from "./authStore";
import { createStaleGuard } from "./staleGuard";
import type { LoadStatus } from "./loadStatus";

interface AccountData {
  status: LoadStatus;
  error: string | null;
  account: Account | null;
  activity: ActivityEntry[];
}

export interface AccountState extends AccountData {
  load(): Promise<void>;
  refreshAccount(): Promise<void>;
  record(kind: ActivityKind, message: string): void;
  reset(): void;
}

export const accountStart: AccountData = { status: "idle", error: null, account: null, activity: [] };

const guard = createStaleGuard();
// One counter for the page, never reset, so local ids never repeat.
let localLines = 0;

export const useAccountStore = create<AccountState>()((set) => ({
  ...accountStart,

  async load() {
    const current = guard.beginLoad();
    set({ status: "loading", error: null });
    try {
      const [account, activity] = await Promise.all([services.auth.getAccount(), services.activity.list()]);
      if (current()) set({ status: "ready", error: null, account, activity });
    } catch (failure) {
      if (!current() || expireOnUnauthorized(failure)) return;
      set({ status: "error", error: errorMessage(failure) });
    }
  },

  async refreshAccount() {
    const current = guard.begin();
    try {
      const account = await services.auth.getAccount();
      if (current()) set({ account });
    } catch (failure) {
      if (current()) expireOnUnauthorized(failure);
    }
  },

  record(kind, message) {
    localLines += 1;
    const entry: ActivityEntry = { id: `local_${localLines}`, at: new Date().toISOString(), kind, message };
    set((s) => ({ activity: [entry, ...s.activity] }));
  },

  reset() {
    guard.reset();
    set({ ...accountStart });
  },
}));
