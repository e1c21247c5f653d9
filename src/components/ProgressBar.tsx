import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { cx } from "../lib/cx";
import { percentOf } from "../lib/format";
import { everyStep } from "../lib/stepClock";

const fill = { accent: "bg-accent", success: "bg-success", error: "bg-error" } as const;

const EASE_STEPS = 2;

// The drawn width follows a change in steps of the page's step clock: the first step in the frame
// that shows the change, the rest one tick apart, written straight to the element so that no step
// re-renders the bar. A CSS transition would make the web view draw a frame at the display's rate
// for each poll's small move.
function useEasedWidth(el: RefObject<HTMLDivElement | null>, percent: number): void {
  const drawn = useRef<number | null>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (node === null) return;
    const draw = (p: number) => {
      drawn.current = p;
      node.style.width = `${p}%`;
    };
    const from = drawn.current;
    if (from === null || from === percent) {
      draw(percent);
      return;
    }
    let done = 1;
    draw(from + (percent - from) / EASE_STEPS);
    const stop = everyStep(() => {
      done += 1;
      draw(done >= EASE_STEPS ? percent : from + ((percent - from) * done) / EASE_STEPS);
      if (done >= EASE_STEPS) stop();
    });
    return stop;
  }, [el, percent]);
}

export interface ProgressBarProps {
  value: number | null;
  label: string;
  tone?: keyof typeof fill;
}

export function ProgressBar({ value, label, tone = "accent" }: ProgressBarProps) {
  const percent = percentOf(value);
  const fillRef = useRef<HTMLDivElement>(null);
  // The first render's width; later widths are the easing's, which React must not write over.
  const [initial] = useState(percent);
  useEasedWidth(fillRef, percent);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      // Its size never depends on the fill: contained, an easing step lays out the bar alone.
      className="h-1 w-full overflow-hidden rounded-full bg-raised contain-strict"
    >
      <div ref={fillRef} className={cx("h-full rounded-full", fill[tone])} style={{ width: `${initial}%` }} />
    </div>
  );
}
