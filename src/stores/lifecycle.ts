import { useAccountStore } from "./accountStore";
import type { LoadStatus } from "./loadStatus";
import { useProductsStore } from "./productsStore";
import { useTasksStore } from "./tasksStore";

interface DataStore {
  getState(): { status: LoadStatus; load(): Promise<void>; reset(): void };
}

// In this order: products, tasks, account.
const dataStores: DataStore[] = [useProductsStore, useTasksStore, useAccountStore];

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
