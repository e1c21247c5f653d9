import { create } from "zustand";
import { errorMessage } from "../api/errors";
import { services } from "../api/services";
import type { Installation, Product } from "../api/types";
import { useAccountStore } from "./accountStore";
import { expireOnUnauthorized } from "./authStore";
import type { LoadStatus } from "./loadStatus";
import { createStaleGuard } from "./staleGuard";

interface ProductsData {
  status: LoadStatus;
  error: string | null;
  products: Product[];
  installations: Installation[];
  checkingUpdates: boolean;
  lastCheckedAt: string | null;
  uninstalling: string[];
  actionError: string | null;
  canOpenFolder: boolean;
}

export interface ProductsState extends ProductsData {
  load(): Promise<void>;
  setInstallations(installations: Installation[]): void;
  checkForUpdates(): Promise<void>;
  install(productId: string): Promise<void>;
  uninstall(productId: string): Promise<void>;
  openFolder(productId: string): Promise<void>;
  dismissActionError(): void;
  reset(): void;
}

export function productsStart(): ProductsData {
  return {
    status: "idle",
    error: null,
    products: [],
    installations: [],
    checkingUpdates: false,
    lastCheckedAt: null,
    uninstalling: [],
    actionError: null,
    canOpenFolder: services.installer.canOpenFolder,
  };
}

const guard = createStaleGuard();
// Counts installed-list notifications: a load that began before one must not
// put its older list back over the newer one.
let installationsSeen = 0;

export const useProductsStore = create<ProductsState>()((set, get) => ({
  ...productsStart(),

  async load() {
    const current = guard.beginLoad();
    const seen = installationsSeen;
    set({ status: "loading", error: null });
    try {
      const [products, listed] = await Promise.all([services.product.list(), services.installer.listInstalled()]);
      if (!current()) return;
      const installations = installationsSeen === seen ? listed : get().installations;
      set({ status: "ready", error: null, products, installations });
    } catch (failure) {
      if (!current() || expireOnUnauthorized(failure)) return;
      set({ status: "error", error: errorMessage(failure) });
    }
  },

  setInstallations(installations) {
    // Signed out (or not loaded yet): the next load reads the list anyway.
    if (get().status === "idle") return;
    installationsSeen += 1;
    set({ installations });
  },

  async checkForUpdates() {
    const current = guard.begin();
    set({ checkingUpdates: true, actionError: null });
    try {
      const products = await services.product.list();
      if (current()) set({ products, checkingUpdates: false, lastCheckedAt: new Date().toISOString() });
    } catch (failure) {
      if (!current()) return;
      set({ checkingUpdates: false });
      if (!expireOnUnauthorized(failure)) set({ actionError: errorMessage(failure) });
    }
  },

  async install(productId) {
    const product = get().products.find((p) => p.id === productId);
    if (!product) return;
    const current = guard.begin();
    set({ actionError: null });
    try {
      await services.installer.install(product);
    } catch (failure) {
      // A refused session ends the sign-in, as a refused load does: the screen could offer
      // nothing but the same refusal again.
      if (!current() || expireOnUnauthorized(failure)) return;
      set({ actionError: errorMessage(failure) });
    }
  },

  async uninstall(productId) {
    const current = guard.begin();
    set((s) => ({ uninstalling: [...s.uninstalling, productId], actionError: null }));
    try {
      await services.installer.uninstall(productId);
      if (current()) {
        const name = get().products.find((p) => p.id === productId)?.name ?? "Product";
        useAccountStore.getState().record("uninstall", `${name} uninstalled`);
      }
    } catch (failure) {
      if (current()) set({ actionError: errorMessage(failure) });
    } finally {
      if (current()) set((s) => ({ uninstalling: s.uninstalling.filter((id) => id !== productId) }));
    }
  },

  async openFolder(productId) {
    const current = guard.begin();
    try {
      await services.installer.openFolder(productId);
    } catch (failure) {
      if (current()) set({ actionError: errorMessage(failure) });
    }
  },

  dismissActionError() {
    set({ actionError: null });
  },

  reset() {
    guard.reset();
    set(productsStart());
  },
}));
