// Feeds the installer service's notifications into the stores. It runs for the
// page's whole life, signed in or not, so no finished task goes unrecorded.
import type { InstallerService } from "../api/installer";
import { services } from "../api/services";
import type { TaskStatus } from "../api/types";
import { useAccountStore } from "./accountStore";
import { useProductsStore } from "./productsStore";
import { useTasksStore } from "./tasksStore";

export function subscribeInstallerEvents(installer: InstallerService = services.installer): () => void {
  const lastStatus = new Map<string, TaskStatus>();
  const offTasks = installer.onTaskChanged((task) => {
    useTasksStore.getState().applyTaskUpdate(task);
    const previous = lastStatus.get(task.id);
    lastStatus.set(task.id, task.status);
    if (previous === task.status) return;
    if (task.status === "completed") {
      useAccountStore.getState().record("install", `${task.productName} ${task.version} installed`);
    } else if (task.status === "failed") {
      useAccountStore.getState().record("download", `${task.productName} ${task.version} could not be installed`);
    }
  });
  const offInstallations = installer.onInstallationsChanged((installations) => {
    useProductsStore.getState().setInstallations(installations);
  });
  return () => {
    offTasks();
    offInstallations();
  };
}

let started = false;

/** Subscribes once for the page's lifetime; later calls do nothing. */
export function startInstallerEvents(): void {
  if (started) return;
  started = true;
  subscribeInstallerEvents();
}
