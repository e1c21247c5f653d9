import { create } from "zustand";
import { errorMessage, hasFieldError, isUnauthorized, retryDelay } from "../api/errors";
import { services } from "../api/services";
import type { Account } from "../api/types";
import type { LoginInput, RegisterInput } from "../api/serverApi";

export type AuthStatus = "resuming" | "signedIn" | "signedOut";

export const EXPIRED_NOTICE = "Your session has expired. Please sign in again.";

export interface AuthState {
  status: AuthStatus;
  account: Account | null;
  pending: boolean;
  error: string | null;
  notice: string | null;
  blockedUntil: number | null;
  needsCode: boolean;
  resume(): Promise<void>;
  signIn(input: LoginInput): Promise<void>;
  register(input: RegisterInput): Promise<void>;
  signOut(): Promise<void>;
  expire(): void;
  clearMessages(): void;
  resetCodeStep(): void;
}

let resuming: Promise<void> | null = null;

function blockedUntilFor(failure: unknown): number | null {
  const delay = retryDelay(failure);
  return delay === null ? null : Date.now() + delay * 1000;
}

function goHome(): void {
  if (typeof window !== "undefined") window.location.hash = "#/";
}

export const useAuthStore = create<AuthState>()((set, get) => ({
  status: "resuming",
  account: null,
  pending: false,
  error: null,
  notice: null,
  blockedUntil: null,
  needsCode: false,

  resume() {
    resuming ??= (async () => {
      try {
        const account = await services.auth.resumeSession();
        set(account ? { status: "signedIn", account } : { status: "signedOut" });
      } catch (failure) {
        set({ status: "signedOut", notice: isUnauthorized(failure) ? null : errorMessage(failure) });
      }
    })();
    return resuming;
  },

  async signIn(input) {
    set({ pending: true, error: null, notice: null });
    try {
      const account = await services.auth.login(input);
      set({ status: "signedIn", account, pending: false, blockedUntil: null, needsCode: false });
    } catch (failure) {
      const blockedUntil = blockedUntilFor(failure);
      if (hasFieldError(failure, "code")) {
        const wasAsking = get().needsCode;
        set({ pending: false, needsCode: true, blockedUntil, error: wasAsking ? errorMessage(failure) : null });
      } else {
        set({ pending: false, error: errorMessage(failure), blockedUntil });
      }
    }
  },

  async register(input) {
    set({ pending: true, error: null, notice: null });
    try {
      const account = await services.auth.register(input);
      set({ status: "signedIn", account, pending: false, blockedUntil: null });
    } catch (failure) {
      set({ pending: false, error: errorMessage(failure), blockedUntil: blockedUntilFor(failure) });
    }
  },

  async signOut() {
    set({ pending: true });
    try {
      await services.auth.logout();
    } catch {
      // Signed out here in any case; the tokens are gone.
    }
    goHome();
    set({
      status: "signedOut",
      account: null,
      pending: false,
      error: null,
      notice: null,
      blockedUntil: null,
      needsCode: false,
    });
  },

  expire() {
    if (get().status !== "signedIn") return;
    services.auth.logout().catch(() => {});
    goHome();
    set({ status: "signedOut", account: null, pending: false, error: null, needsCode: false, notice: EXPIRED_NOTICE });
  },

  clearMessages() {
    set({ error: null, notice: null });
  },

  resetCodeStep() {
    set({ needsCode: false, error: null });
  },
}));

/** Ends the sign-in when a store's request was refused as unauthorized. */
export function expireOnUnauthorized(failure: unknown): boolean {
  if (!isUnauthorized(failure)) return false;
  useAuthStore.getState().expire();
  return true;
}
