import type { ReactNode } from "react";
import { cx } from "../lib/cx";

export type Tone = "neutral" | "accent" | "success" | "warning" | "error";

const dotColour: Record<Tone, string> = {
  neutral: "bg-fg-muted",
  accent: "bg-accent",
  success: "bg-success",
  warning: "bg-warning",
  error: "bg-error",
};

export function StatusDot({ tone = "neutral", children }: { tone?: Tone; children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-2 text-[13px] whitespace-nowrap text-fg-secondary">
      <span aria-hidden="true" className={cx("h-1.5 w-1.5 shrink-0 rounded-full", dotColour[tone])} />
      {children}
    </span>
  );
}
