import { CircleAlert, X } from "lucide-react";

export function ActionErrorAlert({ message, onDismiss }: { message: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="mb-6 flex items-center gap-3 rounded-card border border-error/40 bg-error/5 p-4">
      <CircleAlert className="h-4 w-4 shrink-0 text-error" aria-hidden={true} />
      <p className="min-w-0 flex-1 text-fg">{message}</p>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={onDismiss}
        className="rounded-control p-1 text-fg-secondary transition-colors hover:bg-raised hover:text-fg"
      >
        <X className="h-4 w-4" aria-hidden={true} />
      </button>
    </div>
  );
}
