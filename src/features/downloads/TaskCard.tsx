import { RotateCcw, X } from "lucide-react";
import type { InstallTask } from "../../api/types";
import { Button } from "../../components/Button";
import { ProgressBar } from "../../components/ProgressBar";
import { StatusDot } from "../../components/StatusDot";
import { cx } from "../../lib/cx";
import { taskBadge, taskStatusLine } from "./taskStatusLine";
import { useTasksStore } from "../../stores/tasksStore";

function Bar({ caption, value, label, tone }: { caption: string; value: number | null; label: string; tone: "accent" | "success" | "error" }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-xs text-fg-muted">{caption}</span>
      <ProgressBar value={value} label={label} tone={tone} />
    </div>
  );
}

export function TaskCard({ task }: { task: InstallTask }) {
  const badge = taskBadge(task.status);
  const actions = useTasksStore.getState;
  const finished = task.status === "completed" || task.status === "failed" || task.status === "cancelled";
  const retryable = task.status === "failed" || task.status === "cancelled";
  const downloadTone = task.status === "failed" ? "error" : task.status === "cancelled" ? "accent" : "success";
  const showInstallBar = !task.installerWindow && (task.status === "installing" || task.status === "completed");

  return (
    <li data-status={task.status} className="flex flex-col gap-4 rounded-card border border-line bg-card px-5 py-4">
      <div className="flex flex-wrap items-start justify-between gap-x-6 gap-y-3">
        <div className="min-w-0 flex-1 basis-64">
          <p className="flex flex-wrap items-baseline gap-x-2">
            <span className="font-medium text-fg">{task.productName}</span>
            <span className="font-mono text-xs text-fg-muted">{task.version}</span>
          </p>
          <p className={cx("mt-0.5 text-[13px] break-words", task.status === "failed" ? "text-error" : "text-fg-secondary")}>
            {taskStatusLine(task)}
          </p>
        </div>
        <div className="flex shrink-0 flex-wrap items-center gap-3">
          <StatusDot tone={badge.tone}>{badge.label}</StatusDot>
          <div className="flex items-center gap-2">
            {(task.status === "queued" || task.status === "downloading" || task.status === "verifying") && (
              <Button size="sm" onClick={() => void actions().cancel(task.id)}>
                Cancel
              </Button>
            )}
            {task.status === "installing" && (
              <Button size="sm" disabled title="The installation step cannot be cancelled once it has started.">
                Cancel
              </Button>
            )}
            {retryable && (
              <Button size="sm" variant="primary" onClick={() => void actions().retry(task.id)}>
                <RotateCcw className="h-3.5 w-3.5" aria-hidden={true} />
                Retry
              </Button>
            )}
            {finished && (
              <Button size="sm" variant="ghost" onClick={() => void actions().remove(task.id)}>
                <X className="h-3.5 w-3.5" aria-hidden={true} />
                Remove
              </Button>
            )}
          </div>
        </div>
      </div>
      {task.status !== "queued" && (
        <div className="flex flex-col gap-3">
          <Bar
            caption="Download"
            value={task.totalBytes > 0 ? task.receivedBytes / task.totalBytes : 0}
            label={`${task.productName} download progress`}
            tone={downloadTone}
          />
          {showInstallBar && (
            <Bar
              caption="Installation"
              value={task.installProgress}
              label={`${task.productName} installation progress`}
              tone={task.status === "completed" ? "success" : "accent"}
            />
          )}
        </div>
      )}
    </li>
  );
}

/** The card of one task of `tasksStore`, drawn again only when that task's record changes. */
export function TaskItem({ id }: { id: string }) {
  const task = useTasksStore((s) => s.tasks.find((t) => t.id === id));
  return task === undefined ? null : <TaskCard task={task} />;
}
