import { cx } from "../lib/cx";
import { percentOf } from "../lib/format";

const fill = { accent: "bg-accent", success: "bg-success", error: "bg-error" } as const;

export interface ProgressBarProps {
  value: number | null;
  label: string;
  tone?: keyof typeof fill;
}

export function ProgressBar({ value, label, tone = "accent" }: ProgressBarProps) {
  const percent = percentOf(value);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      className="h-1 w-full overflow-hidden rounded-full bg-raised"
    >
      <div
        // The width eases over 200 ms in four steps: a poll moves it every 300 ms, and
        // every drawn step is a frame to composite.
        className={cx("h-full rounded-full transition-[width] duration-200 ease-[steps(4,end)]", fill[tone])}
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}
