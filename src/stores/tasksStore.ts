import { create } from "zustand";
import { errorMessage } from "../api/errors";
import { isActiveStatus } from "../api/installer";
import { services } from "../api/services";
import type { InstallTask } from "../api/types";
import { expireOnUnauthorized } from "./authStore";
import type { LoadStatus } from "./loadStatus";
import { createStaleGuard } from "./staleGuard";

interface TasksData {
  status: LoadStatus;
  error: string | null;
  tasks: InstallTask[];
  actionError: string | null;
}

export interface TasksState extends TasksData {
  load(): Promise<void>;
  applyTaskUpdate(task: InstallTask): void;
  cancel(taskId: string): Promise<void>;
  retry(taskId: string): Promise<void>;
  remove(taskId: string): Promise<void>;
  clearFinished(): Promise<void>;
  dismissActionError(): void;
  reset(): void;
}

export const tasksStart: TasksData = { status: "idle", error: null, tasks: [], actionError: null };

/** Latest `startedAt` first; equal times keep their order (the sort is stable). */
export function sortTasks(tasks: InstallTask[]): InstallTask[] {
  return [...tasks].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
}

const guard = createStaleGuard();

export const useTasksStore = create<TasksState>()((set, get) => {
  function drop(taskId: string): void {
    set((s) => ({ tasks: s.tasks.filter((t) => t.id !== taskId) }));
  }

  return {
    ...tasksStart,

    // Installer failures never end the sign-in, so no expiry rule here: the list comes from the
    // back end alone.
    async load() {
      const current = guard.beginLoad();
      set({ status: "loading", error: null });
      try {
        const tasks = await services.installer.listTasks();
        if (current()) set({ status: "ready", error: null, tasks: sortTasks(tasks) });
      } catch (failure) {
        if (current()) set({ status: "error", error: errorMessage(failure) });
      }
    },

    applyTaskUpdate(task) {
      // Signed out (or not loaded yet): the next load reads the whole list anyway.
      if (get().status === "idle") return;
      set((s) => {
        const at = s.tasks.findIndex((t) => t.id === task.id);
        const tasks = at < 0 ? [...s.tasks, task] : s.tasks.map((t, i) => (i === at ? task : t));
        return { tasks: sortTasks(tasks) };
      });
    },

    async cancel(taskId) {
      const current = guard.begin();
      try {
        await services.installer.cancel(taskId);
      } catch (failure) {
        if (current()) set({ actionError: errorMessage(failure) });
      }
    },

    async retry(taskId) {
      const current = guard.begin();
      set({ actionError: null });
      try {
        await services.installer.retry(taskId, (removed) => {
          if (current()) drop(removed);
        });
      } catch (failure) {
        // The server refused the session (the download authorization): end the sign-in.
        if (!current() || expireOnUnauthorized(failure)) return;
        set({ actionError: errorMessage(failure) });
      }
    },

    async remove(taskId) {
      const current = guard.begin();
      try {
        await services.installer.removeTask(taskId);
        if (current()) drop(taskId);
      } catch (failure) {
        if (current()) set({ actionError: errorMessage(failure) });
      }
    },

    async clearFinished() {
      const current = guard.begin();
      const finished = get().tasks.filter((t) => !isActiveStatus(t.status));
      for (const task of finished) {
        if (!current()) return;
        await get().remove(task.id);
      }
    },

    dismissActionError() {
      set({ actionError: null });
    },

    reset() {
      guard.reset();
      set({ ...tasksStart });
    },
  };
});
