import type { Tone } from "../../components/StatusDot";
import { formatBytes, formatEta, formatRelativeTime, formatSpeed } from "../../lib/format";
import type { InstallTask } from "../../api/types";
import { installerWindowMessage } from "../../api/installer";

/** One line of words under a task's name: what it is doing and how far it is. */
export function taskStatusLine(task: InstallTask, now: number = Date.now()): string {
  const total = formatBytes(task.totalBytes);
  const received = formatBytes(task.receivedBytes);
  switch (task.status) {
    case "queued":
      return `${total} · waiting to start`;
    case "downloading": {
      const eta = formatEta(task.totalBytes - task.receivedBytes, task.speedBytesPerSec);
      const line = `${received} of ${total} · ${formatSpeed(task.speedBytesPerSec)}`;
      return eta === null ? line : `${line} · ${eta}`;
    }
    case "verifying":
      return `${total} downloaded · checking the package`;
    case "installing":
      return task.installerWindow
        ? installerWindowMessage(task.productName)
        : `${total} · copying the plugin into place`;
    case "completed":
      return `${total} · finished ${task.finishedAt === null ? "just now" : formatRelativeTime(task.finishedAt, now)}`;
    case "failed":
      return task.error ?? "The download failed.";
    case "cancelled":
      return task.receivedBytes >= task.totalBytes
        ? `${total} downloaded · cancelled before it was installed`
        : `${received} of ${total} downloaded before it was cancelled`;
    default:
      return "";
  }
}

export interface TaskBadge {
  label: string;
  tone: Tone;
}

const badges: Record<string, TaskBadge> = {
  queued: { label: "Queued", tone: "neutral" },
  downloading: { label: "Downloading", tone: "accent" },
  verifying: { label: "Verifying", tone: "accent" },
  installing: { label: "Installing", tone: "accent" },
  completed: { label: "Completed", tone: "success" },
  failed: { label: "Failed", tone: "error" },
  cancelled: { label: "Cancelled", tone: "neutral" },
};

export function taskBadge(status: string): TaskBadge {
  return badges[status] ?? { label: status, tone: "neutral" };
}
