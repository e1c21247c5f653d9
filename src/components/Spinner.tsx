import { LoaderCircle } from "lucide-react";
import { useEffect, useRef } from "react";
import { cx } from "../lib/cx";
import { everyStep, STEP_MS } from "../lib/stepClock";

// One turn a second in eight steps, on the page's step clock, written straight to every spinner's
// element. A CSS animation would make the web view draw a frame at the display's rate even between
// steps, which costs more than the whole download's progress while a task runs.
const SPIN_STEPS = Math.round(1000 / STEP_MS);
const spinning = new Set<SVGSVGElement>();
let stopTurning: (() => void) | null = null;
let step = 0;

const angle = () => `rotate(${(step * 360) / SPIN_STEPS}deg)`;

function turn() {
  step = (step + 1) % SPIN_STEPS;
  const transform = angle();
  for (const el of spinning) el.style.transform = transform;
}

export function Spinner({ className }: { className?: string }) {
  const ref = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (el === null) return;
    el.style.transform = angle();
    spinning.add(el);
    stopTurning ??= everyStep(turn);
    return () => {
      spinning.delete(el);
      if (spinning.size === 0 && stopTurning !== null) {
        stopTurning();
        stopTurning = null;
      }
    };
  }, []);
  // Contained: a turn repaints the icon's own box, and its page around it is not laid out again.
  return <LoaderCircle ref={ref} className={cx(className, "contain-strict")} aria-hidden={true} />;
}
