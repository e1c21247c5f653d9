// What the screens show about a product: derived from the products and tasks
// stores whenever either changes.
import { useMemo, useRef } from "react";
import { isActiveStatus } from "../api/installer";
import type { Installation, InstallTask, Product } from "../api/types";
import type { Tone } from "../components/StatusDot";
import { compareVersions, percentOf } from "../lib/format";
import type { LoadStatus } from "./loadStatus";
import { useProductsStore } from "./productsStore";
import { useTasksStore } from "./tasksStore";

export interface InstallState {
  installation: Installation | null;
  task: InstallTask | null;
  updateTo: string | null;
  label: string;
  tone: Tone;
}

/** How far an active task has come, from 0 to 1. */
export function taskFraction(task: InstallTask): number {
  if (task.status === "installing") return task.installProgress ?? 0;
  if (task.status === "verifying") return 1;
  return task.totalBytes > 0 ? task.receivedBytes / task.totalBytes : 0;
}

export function installBadgeLabel(task: InstallTask): string {
  const n = percentOf(taskFraction(task));
  switch (task.status) {
    case "queued":
      return "Queued";
    case "downloading":
      return `Downloading ${n}%`;
    case "verifying":
      return "Verifying";
    case "installing":
      return task.installerWindow ? "Installing" : `Installing ${n}%`;
    default:
      return task.status;
  }
}

export function installationOf(product: Product, installations: Installation[]): Installation | null {
  return installations.find((i) => i.productId === product.id) ?? null;
}

export function updateFor(product: Product, installation: Installation | null): string | null {
  return installation && compareVersions(product.latest.version, installation.version) > 0 ? product.latest.version : null;
}

function activeTaskOf(product: Product, tasks: InstallTask[]): InstallTask | null {
  return tasks.find((t) => t.productId === product.id && isActiveStatus(t.status)) ?? null;
}

export function installState(product: Product, installations: Installation[], tasks: InstallTask[]): InstallState {
  const installation = installationOf(product, installations);
  const task = activeTaskOf(product, tasks);
  const updateTo = updateFor(product, installation);
  if (task) return { installation, task, updateTo, label: installBadgeLabel(task), tone: "accent" };
  if (installation && updateTo) return { installation, task, updateTo, label: "Update available", tone: "warning" };
  if (installation) return { installation, task, updateTo, label: "Installed", tone: "success" };
  return { installation, task, updateTo, label: "Not installed", tone: "neutral" };
}

// What a screen draws of an active task: its badge and bar follow the whole percent, not the bytes.
function drawnTask(task: InstallTask): string {
  return `${drawnStage(task)} ${percentOf(taskFraction(task))}`;
}

// What the rest of a product's card draws of it: which task, at which stage.
function drawnStage(task: InstallTask): string {
  return `${task.id} ${task.status} ${task.version} ${task.installerWindow}`;
}

function useDrawnInstallState(product: Product, drawn: (task: InstallTask) => string): InstallState {
  const installations = useProductsStore((s) => s.installations);
  const kept = useRef<InstallTask | null>(null);
  const task = useTasksStore((s) => {
    const next = activeTaskOf(product, s.tasks);
    const before = kept.current;
    if (next !== null && before !== null && next !== before && drawn(next) === drawn(before)) return before;
    kept.current = next;
    return next;
  });
  return useMemo(() => installState(product, installations, task === null ? [] : [task]), [product, installations, task]);
}

/**
 * The install state of a product, for a component that draws it. Every poll that moves the bytes
 * replaces the task list; the component is drawn again only when what it shows of the product's
 * task changes, and keeps the earlier task record (with older byte counts) meanwhile.
 */
export function useInstallState(product: Product): InstallState {
  return useDrawnInstallState(product, drawnTask);
}

/**
 * The same, drawn again only when the task comes, goes or changes its stage: for the parts of a
 * card that do not show how far the task has come. Its `label` and its task's bytes may be behind;
 * the badge and the bar take theirs from useInstallState.
 */
export function useInstallStage(product: Product): InstallState {
  return useDrawnInstallState(product, drawnStage);
}

/** U: catalogue products whose installed copy is older than the latest release. */
export function countUpdates(products: Product[], installations: Installation[]): number {
  return products.filter((p) => updateFor(p, installationOf(p, installations)) !== null).length;
}

interface Loadable {
  status: LoadStatus;
  error: string | null;
}

/** The Overview's state from the products and account stores, in that order. */
export function combineStatus(products: Loadable, account: Loadable): Loadable {
  if (products.status === "error") return { status: "error", error: products.error };
  if (account.status === "error") return { status: "error", error: account.error };
  const waiting = (s: LoadStatus) => s === "idle" || s === "loading";
  return { status: waiting(products.status) || waiting(account.status) ? "loading" : "ready", error: null };
}

/** The Overview header's line once everything has loaded. */
export function overviewDescription(updates: number, installedCount: number): string {
  if (updates > 0) return `${updates} ${updates === 1 ? "update is" : "updates are"} ready to install.`;
  if (installedCount > 0) return "Everything installed on this computer is up to date.";
  return "Nothing is installed on this computer yet.";
}
