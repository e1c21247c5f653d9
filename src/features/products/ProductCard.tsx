import { CircleArrowUp, Download, FolderOpen, RefreshCw, Trash } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { detectPlatform, installerWindowMessage } from "../../api/installer";
import type { Installation, Product } from "../../api/types";
import { Button } from "../../components/Button";
import { PathText } from "../../components/PathText";
import { ProductArtwork } from "../../components/ProductArtwork";
import { ProgressBar } from "../../components/ProgressBar";
import { Spinner } from "../../components/Spinner";
import { StatusDot } from "../../components/StatusDot";
import { SteadyLabel } from "../../components/SteadyLabel";
import { formatDate, formatRelativeTime } from "../../lib/format";
import { platformName } from "../../lib/platform";
import { taskFraction, useInstallStage, useInstallState } from "../../stores/installState";
import { useProductsStore } from "../../stores/productsStore";
import { useTasksStore } from "../../stores/tasksStore";
import { UninstallDialog } from "./UninstallDialog";

const platform = detectPlatform();

function Detail({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <div className={className ?? "min-w-0"}>
      <dt className="text-xs text-fg-muted">{label}</dt>
      <dd className="mt-0.5 text-fg">{children}</dd>
    </div>
  );
}

// The task's progress, drawn by these two alone: a poll that moves the percent leaves the rest
// of the card as it was.
function InstallLabel({ product }: { product: Product }) {
  return useInstallState(product).label;
}

function TaskProgress({ product }: { product: Product }) {
  const { task } = useInstallState(product);
  if (task === null) return null;
  return <ProgressBar value={taskFraction(task)} label={`${product.name} ${task.status}`} tone="accent" />;
}

// Nothing the user is about to press moves: a running task adds its lines below the buttons
// and leaves the installed copy and its buttons where they were (those that would start a
// second task, disabled); the Update button joins the state at the top, whose row is as high
// with it as without; labels that change keep their room.
export function ProductCard({ product }: { product: Product }) {
  const checkingUpdates = useProductsStore((s) => s.checkingUpdates);
  const lastCheckedAt = useProductsStore((s) => s.lastCheckedAt);
  const canOpenFolder = useProductsStore((s) => s.canOpenFolder);
  const uninstalling = useProductsStore((s) => s.uninstalling.includes(product.id));
  // The dialog keeps the copy it was opened for, so its list stays while the
  // uninstall re-reads the installed products underneath it.
  const [confirming, setConfirming] = useState<Installation | null>(null);
  const actionRow = useRef<HTMLDivElement>(null);

  const state = useInstallStage(product);
  const { installation, task, updateTo } = state;
  const running = task !== null;
  const actions = useProductsStore.getState;
  const formats = product.installTargets
    .filter((t) => t.platform === platform)
    .map((t) => t.format)
    .join(", ");

  async function uninstall() {
    await actions().uninstall(product.id);
    setConfirming(null);
  }

  return (
    <article
      aria-label={product.name}
      className="flex flex-col overflow-hidden rounded-card border border-line bg-card sm:flex-row"
    >
      <div className="relative shrink-0 bg-panel sm:w-64">
        <ProductArtwork product={product} className="h-48 w-full sm:h-auto sm:aspect-[9/10]" />
        <div
          aria-hidden="true"
          className="pointer-events-none absolute inset-x-0 top-0 hidden aspect-[9/10] bg-linear-to-b from-transparent from-75% to-panel sm:block"
        />
      </div>

      <div className="flex min-w-0 flex-1 flex-col gap-5 p-6">
        <div className="flex flex-wrap items-start justify-between gap-x-4 gap-y-2">
          <div className="min-w-0">
            <h2 className="text-lg font-semibold tracking-tight text-fg">{product.name}</h2>
            <p className="text-[13px] text-fg-secondary">{product.category}</p>
          </div>
          {/* As high as a button whether or not the Update button shows. */}
          <div className="flex min-h-9 flex-wrap items-center justify-end gap-x-4 gap-y-2">
            <StatusDot tone={state.tone}>
              <InstallLabel product={product} />
            </StatusDot>
            {installation !== null && updateTo !== null && (
              <Button variant="primary" disabled={running} onClick={() => void actions().install(product.id)}>
                <CircleArrowUp className="h-4 w-4" aria-hidden={true} />
                Update to {updateTo}
              </Button>
            )}
          </div>
        </div>

        <p className="text-fg-secondary">{product.description}</p>

        <dl className="grid grid-cols-2 gap-x-6 gap-y-3 lg:grid-cols-3">
          <Detail label="Developer">{product.developer}</Detail>
          <Detail label="Latest version">
            <span className="font-mono">{product.latest.version}</span> · {product.latest.channel}
          </Detail>
          <Detail label="Formats">{formats}</Detail>
          <Detail label="Platforms">{product.platforms.map(platformName).join(", ")}</Detail>
        </dl>

        {installation !== null && (
          <div className="flex flex-col gap-4 border-t border-line pt-4">
            <dl className="grid grid-cols-3 gap-x-6 gap-y-3">
              <Detail label="Installed version">
                <span className="font-mono">{installation.version}</span>
              </Detail>
              <Detail label="Platform">{platformName(installation.platform)}</Detail>
              <Detail label="Installed on">{formatDate(installation.installedAt)}</Detail>
              {/* A whole row: a line that grows ("checked just now") never wraps and pushes. */}
              <Detail label="Updates" className="col-span-3 min-w-0">
                {updateTo !== null ? (
                  <span className="text-warning">Version {updateTo} is available</span>
                ) : (
                  <>Up to date{lastCheckedAt !== null && ` · checked ${formatRelativeTime(lastCheckedAt)}`}</>
                )}
              </Detail>
            </dl>
            <div className="min-w-0">
              <p className="text-xs text-fg-muted">Location</p>
              <ul className="mt-0.5 flex flex-col gap-0.5">
                {installation.locations.map((location) => (
                  <li key={location} className="font-mono text-[13px] text-fg">
                    <PathText path={location} />
                  </li>
                ))}
              </ul>
            </div>
          </div>
        )}

        <div ref={actionRow} className="flex flex-wrap gap-2">
          {installation === null && (
            <Button variant="primary" disabled={running} onClick={() => void actions().install(product.id)}>
              <Download className="h-4 w-4" aria-hidden={true} />
              Install
            </Button>
          )}
          {installation !== null && (
            <>
              <Button disabled={running} onClick={() => void actions().install(product.id)}>
                <RefreshCw className="h-4 w-4" aria-hidden={true} />
                Reinstall
              </Button>
              <Button disabled={checkingUpdates} onClick={() => void actions().checkForUpdates()}>
                <SteadyLabel room="Check for updates">{checkingUpdates ? "Checking…" : "Check for updates"}</SteadyLabel>
              </Button>
              <Button
                disabled={!canOpenFolder}
                title={canOpenFolder ? undefined : "Opening folders needs the desktop app."}
                onClick={() => void actions().openFolder(product.id)}
              >
                <FolderOpen className="h-4 w-4" aria-hidden={true} />
                Open folder
              </Button>
              <Button variant="danger" disabled={uninstalling || running} onClick={() => setConfirming(installation)}>
                <Trash className="h-4 w-4" aria-hidden={true} />
                {uninstalling ? "Uninstalling…" : "Uninstall"}
              </Button>
            </>
          )}
        </div>

        {task !== null && (
          <div className="flex items-center gap-4 border-t border-line pt-4">
            <div className="flex min-w-0 flex-1 flex-col gap-3">
              <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-1">
                <span className="inline-flex items-center gap-2 text-fg">
                  <Spinner className="h-4 w-4 shrink-0 text-accent" />
                  <InstallLabel product={product} />
                </span>
                <span className="text-[13px] text-fg-secondary">
                  Version <span className="font-mono">{task.version}</span>
                </span>
              </div>
              {task.status === "installing" && task.installerWindow ? (
                <p className="text-[13px] text-fg-secondary">{installerWindowMessage(product.name)}</p>
              ) : (
                <TaskProgress product={product} />
              )}
            </div>
            <Button
              disabled={task.status === "installing"}
              title={
                task.status === "installing" ? "The installation step cannot be cancelled once it has started." : undefined
              }
              onClick={() => void useTasksStore.getState().cancel(task.id)}
            >
              Cancel
            </Button>
          </div>
        )}
      </div>

      <UninstallDialog
        name={product.name}
        installation={confirming}
        busy={uninstalling}
        onConfirm={() => void uninstall()}
        onCancel={() => setConfirming(null)}
        returnFocusTo={() => actionRow.current?.querySelector<HTMLButtonElement>("button:enabled")}
      />
    </article>
  );
}
