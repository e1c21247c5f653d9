// Feeds the installer service's notifications into the stores. It runs for the
// page's whole life, signed in or not, so no finished task goes unrecorded.
import { isActiveStatus, type InstallerService } from "../api/installer";
import { services } from "../api/services";
import type { InstallTask, TaskStatus } from "../api/types";
import { atNextStep } from "../lib/stepClock";
import { useAccountStore } from "./accountStore";
import { useProductsStore } from "./productsStore";
import { useTasksStore } from "./tasksStore";

export function subscribeInstallerEvents(installer: InstallerService = services.installer): () => void {
  const lastStatus = new Map<string, TaskStatus>();
  // Progress of a running task whose status stays waits for the step clock's next tick (at most
  // one step), so a poll's moved bytes are drawn in the frame of a spinner's or bar's step instead
  // of one of their own. A new status, which the user reads, goes to the store at once, and so
  // does any change of a finished task, which the user may remove meanwhile.
  const waiting = new Map<string, InstallTask>();
  const applyWaiting = () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const task of due) useTasksStore.getState().applyTaskUpdate(task);
  };
  const offTasks = installer.onTaskChanged((task) => {
    const previous = lastStatus.get(task.id);
    lastStatus.set(task.id, task.status);
    if (previous === task.status && isActiveStatus(task.status)) {
      const first = waiting.size === 0;
      waiting.set(task.id, task);
      if (first) atNextStep(applyWaiting);
      return;
    }
    waiting.delete(task.id);
    useTasksStore.getState().applyTaskUpdate(task);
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
