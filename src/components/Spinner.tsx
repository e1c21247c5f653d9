import { LoaderCircle } from "lucide-react";
import { useEffect, useRef } from "react";

// One turn a second in eight steps, driven by one timer for every spinner on the page. A CSS
// animation would make the web view draw a frame at the display's rate even between steps,
// which costs more than the whole download's progress while a task runs.
const SPIN_STEPS = 8;
const spinning = new Set<SVGSVGElement>();
let timer: ReturnType<typeof setInterval> | null = null;
let step = 0;

const angle = () => `rotate(${(step * 360) / SPIN_STEPS}deg)`;

function tick() {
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
    timer ??= setInterval(tick, 1000 / SPIN_STEPS);
    return () => {
      spinning.delete(el);
      if (spinning.size === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
  }, []);
  return <LoaderCircle ref={ref} className={className} aria-hidden={true} />;
}
