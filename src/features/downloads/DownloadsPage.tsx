import { Download } from "lucide-react";
import { Link } from "react-router";
import { useShallow } from "zustand/react/shallow";
import { isActiveStatus } from "../../api/installer";
import { ActionErrorAlert } from "../../components/ActionErrorAlert";
import { Button, buttonClasses } from "../../components/Button";
import { EmptyState } from "../../components/EmptyState";
import { LoadError } from "../../components/LoadError";
import { LoadingSkeleton } from "../../components/LoadingSkeleton";
import { PageHeader } from "../../components/PageHeader";
import { useTasksStore } from "../../stores/tasksStore";
import { TaskItem } from "./TaskCard";

export function DownloadsPage() {
  const status = useTasksStore((s) => s.status);
  const error = useTasksStore((s) => s.error);
  // The list's order and the header's button only: a poll that moves a task's bytes draws that
  // task's card alone.
  const ids = useTasksStore(useShallow((s) => s.tasks.map((t) => t.id)));
  const actionError = useTasksStore((s) => s.actionError);
  const anyFinished = useTasksStore((s) => s.tasks.some((t) => !isActiveStatus(t.status)));

  return (
    <>
      <PageHeader
        title="Downloads"
        description="Installs and updates, running and finished."
        actions={
          <Button
            variant="ghost"
            size="sm"
            disabled={!anyFinished}
            onClick={() => void useTasksStore.getState().clearFinished()}
          >
            Clear finished
          </Button>
        }
      />
      {actionError !== null && (
        <ActionErrorAlert message={actionError} onDismiss={() => useTasksStore.getState().dismissActionError()} />
      )}
      {(status === "idle" || status === "loading") && <LoadingSkeleton rows={2} label="Loading downloads" />}
      {status === "error" && (
        <LoadError
          message={error ?? "Your downloads could not be loaded."}
          onRetry={() => void useTasksStore.getState().load()}
        />
      )}
      {status === "ready" && ids.length === 0 && (
        <EmptyState
          icon={Download}
          title="No downloads yet"
          description="Installs and updates you start from My Products show up here while they run."
          action={
            <Link to="/products" className={buttonClasses("secondary")}>
              Go to My Products
            </Link>
          }
        />
      )}
      {status === "ready" && ids.length > 0 && (
        <ul className="flex flex-col gap-3">
          {ids.map((id) => (
            <TaskItem key={id} id={id} />
          ))}
        </ul>
      )}
    </>
  );
}
