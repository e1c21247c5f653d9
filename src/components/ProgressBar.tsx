import { useEffect, useRef, useState } from "react";
import { cx } from "../lib/cx";
import { percentOf } from "../lib/format";

const fill = { accent: "bg-accent", success: "bg-success", error: "bg-error" } as const;

const BAR_EASE_MS = 200;
const BAR_EASE_STEPS = 4;

// The drawn width follows a change over 200 ms in four timer-driven steps. A CSS transition
// would make the web view draw a frame at the display's rate for each poll's small move.
function useEasedPercent(percent: number): number {
  const [shown, setShown] = useState(percent);
  const shownRef = useRef(percent);
  useEffect(() => {
    const from = shownRef.current;
    if (from === percent) return;
    let done = 0;
    const id = setInterval(() => {
      done += 1;
      const next = done >= BAR_EASE_STEPS ? percent : from + ((percent - from) * done) / BAR_EASE_STEPS;
      shownRef.current = next;
      setShown(next);
      if (done >= BAR_EASE_STEPS) clearInterval(id);
    }, BAR_EASE_MS / BAR_EASE_STEPS);
    return () => clearInterval(id);
  }, [percent]);
  return shown;
}

export interface ProgressBarProps {
  value: number | null;
  label: string;
  tone?: keyof typeof fill;
}

export function ProgressBar({ value, label, tone = "accent" }: ProgressBarProps) {
  const percent = percentOf(value);
  const shown = useEasedPercent(percent);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      className="h-1 w-full overflow-hidden rounded-full bg-raised"
    >
      <div className={cx("h-full rounded-full", fill[tone])} style={{ width: `${shown}%` }} />
    </div>
  );
}
