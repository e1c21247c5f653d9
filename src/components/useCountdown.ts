import { useEffect, useState } from "react";
import { secondsUntil } from "../lib/format";

/** Whole seconds left until `until` (ms since 1970), redrawn as it changes. */
export function useCountdown(until: number | null): number {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (until === null) return;
    let shown = secondsUntil(until);
    const timer = setInterval(() => {
      const now = secondsUntil(until);
      if (now !== shown) {
        shown = now;
        redraw((n) => n + 1);
      }
    }, 250);
    return () => clearInterval(timer);
  }, [until]);
  // Worked out at every render, so a new time counts from its first frame.
  return secondsUntil(until);
}
