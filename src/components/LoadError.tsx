import { TriangleAlert } from "lucide-react";
import { Button } from "./Button";

export interface LoadErrorProps {
  message: string;
  onRetry: () => void;
  title?: string;
}

export function LoadError({ message, onRetry, title = "Could not load this page" }: LoadErrorProps) {
  return (
    <div
      role="alert"
      className="flex flex-col items-center gap-3 rounded-card border border-error/40 bg-error/5 px-6 py-12 text-center"
    >
      <TriangleAlert className="h-8 w-8 text-error" strokeWidth={1.5} aria-hidden={true} />
      <h2 className="text-base font-semibold text-fg">{title}</h2>
      <p className="max-w-md text-fg-secondary">{message}</p>
      <Button onClick={onRetry}>Try again</Button>
    </div>
  );
}
