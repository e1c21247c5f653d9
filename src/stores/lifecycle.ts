import { useAccountStore } from "./accountStore";
import type { LoadStatus } from "./loadStatus";

interface DataStore {
  getState(): { status: LoadStatus; load(): Promise<void>; reset(): void };
}

// In the order products, tasks, account; the products and tasks stores join
// this list with their screens.
const dataStores: DataStore[] = [useAccountStore];

export function loadIdleStores(): void {
  for (const store of dataStores) {
    const state = store.getState();
    if (state.status === "idle") void state.load();
  }
}

export function resetStores(): void {
  for (const store of dataStores) store.getState().reset();
}

export function reloadStores(): void {
  for (const store of dataStores) void store.getState().load();
}
