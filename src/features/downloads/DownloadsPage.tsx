import { Download } from "lucide-react";
import { Link } from "react-router";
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
  const tasks = useTasksStore((s) => s.tasks);
  const actionError = useTasksStore((s) => s.actionError);
  const anyFinished = tasks.some((t) => !isActiveStatus(t.status));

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
      {status === "ready" && tasks.length === 0 && (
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
      {status === "ready" && tasks.length > 0 && (
        <ul className="flex flex-col gap-3">
          {tasks.map((task) => (
            <TaskItem key={task.id} task={task} />
          ))}
        </ul>
      )}
    </>
  );
}
