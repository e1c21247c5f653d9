import type { ComponentType, ReactNode } from "react";

export interface EmptyStateProps {
  icon: ComponentType<{ className?: string; strokeWidth?: number; "aria-hidden"?: boolean }>;
  title: string;
  description: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon, title, description, action }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center gap-3 rounded-card border border-dashed border-line bg-panel px-6 py-14 text-center">
      <Icon className="h-8 w-8 text-fg-muted" strokeWidth={1.5} aria-hidden={true} />
      <h2 className="text-base font-semibold text-fg">{title}</h2>
      <p className="max-w-md text-fg-secondary">{description}</p>
      {action !== undefined && <div className="mt-2">{action}</div>}
    </div>
  );
}
