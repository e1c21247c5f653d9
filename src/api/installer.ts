// The page's side of the installer commands: records, messages, and the
// service that starts installations and follows them by polling (the back end
// pushes nothing).
import { invoke, isDesktop } from "./bridge";
import { GENERIC_MESSAGE, ServiceError } from "./errors";
import type { ServerApi } from "./serverApi";
import { Malformed, checked, list, record, text } from "./shapes";
import type { Installation, InstallTask, Platform, Product, TaskStatus } from "./types";

export const INSTALL_FALLBACK_MESSAGE = "The installation could not be completed.";
export const RETRY_REFUSED_MESSAGE = "Only failed or cancelled downloads can be retried.";
export const PRODUCT_GONE_MESSAGE = "This product is not in your library any more.";
export const POLL_INTERVAL_MS = 300;

const installMessages: Readonly<Record<string, string>> = {
  invalid_input: "That request was refused as invalid.",
  unknown_product: "This version of Orvane Hub cannot install that product.",
  manifest_format: "The package could not be trusted: its signature is missing or damaged. Nothing was installed.",
  manifest_unknown_key:
    "The package could not be trusted: it was signed with a key this version of Orvane Hub does not know. Nothing was installed.",
  manifest_signature: "The package could not be trusted: its signature does not match. Nothing was installed.",
  manifest_payload: "The package description was refused as invalid. Nothing was installed.",
  manifest_unsupported:
    "The package uses a format this version of Orvane Hub does not understand. Nothing was installed.",
  wrong_platform: "This package is for another operating system. Nothing was installed.",
  unsupported_format: "This plugin format is not supported yet.",
  wrong_version: "The server offered a different version than the one you asked for. Nothing was installed.",
  downgrade: "This package is older than the version you already have, so it was not installed.",
  too_large: "The package is larger than allowed. Nothing was installed.",
  bad_url: "The download address was refused as unsafe.",
  network: "The download was interrupted. Check your connection and try again.",
  not_available: "The server no longer offers this download. Try again later.",
  size_mismatch: "The download was not the expected size and was discarded. Try again.",
  hash_mismatch: "The download did not match its checksum and was discarded. Try again.",
  cancelled: "The download was cancelled.",
  archive_rejected: "The package contents were refused as unsafe. Nothing was installed.",
  foreign_install:
    "A copy of this plugin that Orvane Hub did not install is already in the plugin folder, so it was left alone. Remove it yourself, then install again.",
  in_use: "The plugin files are in use. Close your DAW and try again.",
  permission_denied: "Administrator permission was declined, so nothing was installed.",
  storage_error: "The files could not be written. Check the free space on the drive and try again.",
  verify_failed: "The installed files did not match the package, so the previous version was kept.",
  setup_failed: "The installer stopped before it was finished. Restart your computer, then try again.",
  setup_mismatch:
    "The installer finished, but the installed files are not the ones we published. Close your DAW and try again.",
  busy: "Another installation is already running.",
  not_installed: "Orvane Hub did not find an installation of this product that it can remove.",
};

export function installErrorMessage(code: string): string {
  return Object.prototype.hasOwnProperty.call(installMessages, code) ? installMessages[code] : INSTALL_FALLBACK_MESSAGE;
}

export function installerWindowMessage(productName: string): string {
  return `Allow the Windows permission request, then follow the steps in the ${productName} installer window.`;
}

export function detectPlatform(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): Platform {
  return /macintosh|mac os x/i.test(userAgent) ? "macos" : "windows";
}

const activeStatuses: readonly string[] = ["queued", "downloading", "verifying", "installing"];
const taskStatuses: readonly string[] = [...activeStatuses, "completed", "failed", "cancelled"];

export function isActiveStatus(status: string): boolean {
  return activeStatuses.includes(status);
}

/** A rejected installer command as the error the stores show. */
export function commandError(rejection: unknown): ServiceError {
  const code = typeof rejection === "string" ? rejection : "";
  return new ServiceError(installErrorMessage(code), { code: code === "busy" ? "conflict" : "unknown" });
}

export async function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args ?? {});
  } catch (rejection) {
    throw commandError(rejection);
  }
}

export function unixToIso(seconds: number): string {
  return new Date(seconds * 1000).toISOString();
}

function seconds(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Malformed();
  return unixToIso(value);
}

function count(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Malformed();
  return value;
}

export function toInstallTask(value: unknown): InstallTask {
  const v = record(value);
  const status = text(v.status);
  if (!taskStatuses.includes(status)) throw new Malformed();
  if (typeof v.installerWindow !== "boolean") throw new Malformed();
  return {
    id: text(v.id),
    productId: text(v.productId),
    productName: text(v.productName),
    version: text(v.version),
    status: status as TaskStatus,
    receivedBytes: count(v.receivedBytes),
    totalBytes: count(v.totalBytes),
    speedBytesPerSec: count(v.speedBytesPerSec),
    installProgress: v.installProgress === null ? null : count(v.installProgress),
    installerWindow: v.installerWindow,
    error: v.error === null ? null : installErrorMessage(text(v.error)),
    startedAt: seconds(v.startedAt),
    finishedAt: v.finishedAt === null ? null : seconds(v.finishedAt),
  };
}

export function toInstallation(value: unknown): Installation {
  const v = record(value);
  return {
    productId: text(v.productId),
    version: text(v.version),
    platform: text(v.platform),
    installedAt: seconds(v.installedAt),
    locations: list(v.locations).map(text),
  };
}

/** Reads a back-end answer; one that does not have the record's shape is a plain failure. */
function fromBackend<T>(read: () => T): T {
  try {
    return checked(read);
  } catch (failure) {
    if (failure instanceof ServiceError) throw new ServiceError(GENERIC_MESSAGE);
    throw failure;
  }
}

export type TaskListener = (task: InstallTask) => void;
export type InstallationsListener = (installations: Installation[]) => void;

export interface InstallerService {
  readonly canOpenFolder: boolean;
  listInstalled(): Promise<Installation[]>;
  listTasks(): Promise<InstallTask[]>;
  install(product: Product): Promise<InstallTask>;
  /** `onRemoved` is told once the old task is gone at the back end. */
  retry(taskId: string, onRemoved?: (taskId: string) => void): Promise<InstallTask>;
  cancel(taskId: string): Promise<void>;
  removeTask(taskId: string): Promise<void>;
  uninstall(productId: string): Promise<void>;
  openFolder(productId: string): Promise<void>;
  onTaskChanged(listener: TaskListener): () => void;
  onInstallationsChanged(listener: InstallationsListener): () => void;
}

export interface InstallerDeps {
  download: Pick<ServerApi["download"], "authorize">;
  product: Pick<ServerApi["product"], "list">;
  platform: Platform;
}

export function createInstallerService({ download, product, platform }: InstallerDeps): InstallerService {
  const taskListeners = new Set<TaskListener>();
  const installationListeners = new Set<InstallationsListener>();
  const lastSeen = new Map<string, InstallTask>();
  const lastText = new Map<string, string>();
  let timer: ReturnType<typeof setInterval> | null = null;
  // The one `installer_tasks` request that is waiting for its answer, if any.
  // Asking one at a time keeps the answers in order, so an older list never
  // follows a newer one and takes a task back to an earlier state.
  let inFlight: Promise<unknown> | null = null;
  // Counts removals that have finished at the back end. A list asked for before one of them
  // finished may still hold the removed task; it is dropped (a poll) or asked again (a load),
  // so an answer never brings back what the user just removed.
  let removals = 0;
  // In a browser preview there is no back end: nothing is installed and no task runs.
  const desktop = isDesktop;

  function tell<T>(listeners: Set<(value: T) => void>, value: T): void {
    for (const listener of [...listeners]) {
      try {
        listener(value);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  async function removeTask(taskId: string): Promise<void> {
    await invokeCommand("installer_remove_task", { taskId });
    removals += 1;
    lastSeen.delete(taskId);
    lastText.delete(taskId);
  }

  function publishTasks(tasks: InstallTask[]): void {
    let newlyCompleted = false;
    for (const task of tasks) {
      const serialized = JSON.stringify(task);
      if (lastText.get(task.id) === serialized) continue;
      if (task.status === "completed" && lastSeen.get(task.id)?.status !== "completed") newlyCompleted = true;
      lastText.set(task.id, serialized);
      lastSeen.set(task.id, task);
      tell(taskListeners, task);
    }
    if (newlyCompleted) void refreshInstallations();
  }

  async function listInstalled(): Promise<Installation[]> {
    if (!desktop()) return [];
    const answer = await invokeCommand("installer_list");
    return fromBackend(() => list(answer).map(toInstallation));
  }

  async function refreshInstallations(): Promise<void> {
    let installations: Installation[];
    try {
      installations = await listInstalled();
    } catch {
      return;
    }
    tell(installationListeners, installations);
  }

  function startPolling(): void {
    if (timer === null) timer = setInterval(() => void pollOnce(), POLL_INTERVAL_MS);
  }

  function stopPolling(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  async function pollOnce(): Promise<void> {
    if (inFlight) return;
    const asked = removals;
    const request = invoke("installer_tasks");
    inFlight = request;
    try {
      const answer = await request;
      if (removals !== asked) return; // older than a removal; the next tick asks again
      const tasks = list(answer).map(toInstallTask);
      publishTasks(tasks);
      if (!tasks.some((t) => isActiveStatus(t.status))) stopPolling();
    } catch {
      // The next tick polls again.
    } finally {
      inFlight = null;
    }
  }

  async function install(p: Product): Promise<InstallTask> {
    const version = p.latest.version;
    const authorization = await download.authorize(p.id, version, platform);
    const answer = await invokeCommand("installer_start", {
      productId: p.id,
      productName: p.name,
      expectedVersion: version,
      url: authorization.url,
      manifest: authorization.manifest,
    });
    let task: InstallTask;
    try {
      task = fromBackend(() => toInstallTask(answer));
    } finally {
      // Started either way: polling brings the task in.
      startPolling();
    }
    publishTasks([task]);
    return task;
  }

  return {
    get canOpenFolder() {
      return desktop();
    },

    listInstalled,

    async listTasks() {
      if (!desktop()) return [];
      let answer: unknown;
      for (let asked = -1; asked !== removals; ) {
        while (inFlight) await inFlight.catch(() => {});
        asked = removals;
        const request = invokeCommand("installer_tasks");
        inFlight = request;
        try {
          answer = await request;
        } finally {
          inFlight = null;
        }
      }
      const tasks = fromBackend(() => list(answer).map(toInstallTask));
      publishTasks(tasks);
      if (tasks.some((t) => isActiveStatus(t.status))) startPolling();
      return tasks;
    },

    install,

    async retry(taskId, onRemoved) {
      const task = lastSeen.get(taskId);
      if (!task || (task.status !== "failed" && task.status !== "cancelled")) {
        throw new ServiceError(RETRY_REFUSED_MESSAGE, { code: "conflict" });
      }
      const catalogue = await product.list();
      const current = catalogue.find((p) => p.id === task.productId);
      if (!current) throw new ServiceError(PRODUCT_GONE_MESSAGE, { code: "not_found" });
      await removeTask(taskId);
      onRemoved?.(taskId);
      return install(current);
    },

    async cancel(taskId) {
      await invokeCommand("installer_cancel", { taskId });
      await pollOnce();
    },

    removeTask,

    async uninstall(productId) {
      await invokeCommand("installer_uninstall", { productId });
      await refreshInstallations();
    },

    async openFolder(productId) {
      await invokeCommand("installer_open_folder", { productId });
    },

    onTaskChanged(listener) {
      taskListeners.add(listener);
      return () => void taskListeners.delete(listener);
    },

    onInstallationsChanged(listener) {
      installationListeners.add(listener);
      return () => void installationListeners.delete(listener);
    },
  };
}
