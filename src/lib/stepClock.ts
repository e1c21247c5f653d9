// One clock for everything on the page that moves in steps: the spinners' turns, the bars'
// easing, and the poll's progress changes. The window draws without a GPU compositor, so every
// drawn frame costs a few milliseconds whatever it holds; changes written in the same tick of
// one timer are drawn in one frame, where separate timers would each cost a frame of their own.

/** The clock's period: a spinner turns one step and a bar eases one step per tick. */
export const STEP_MS = 125;

const steppers = new Set<() => void>();
let pending: Array<() => void> = [];
let timer: ReturnType<typeof setInterval> | null = null;

function tick(): void {
  // Changes that waited for this tick first, so the steps below draw over the new state.
  const due = pending;
  pending = [];
  for (const run of due) run();
  for (const step of [...steppers]) step();
  if (steppers.size === 0 && pending.length === 0) stop();
}

function start(): void {
  timer ??= setInterval(tick, STEP_MS);
}

function stop(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

/** Calls `step` at every tick until the returned function is called. */
export function everyStep(step: () => void): () => void {
  steppers.add(step);
  start();
  return () => {
    steppers.delete(step);
    if (steppers.size === 0 && pending.length === 0) stop();
  };
}

/**
 * Runs `change` in the clock's next tick, so that what it changes is drawn together with that
 * tick's steps. While the clock stands still nothing else draws, so it runs at once.
 */
export function atNextStep(change: () => void): void {
  if (timer === null) {
    change();
    return;
  }
  pending.push(change);
}
