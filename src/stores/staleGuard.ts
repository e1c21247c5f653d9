// A store that is reset (sign-out, expiry) may still have loads running for the
// account that has gone. Their answers must not land in the fresh store, where
// they would stand in for the next account's data; likewise an older load must
// not overwrite a newer one.

export interface StaleGuard {
  /** Call when the store is put back to its start state. */
  reset(): void;
  /** A load: current until the next reset or the next load. */
  beginLoad(): () => boolean;
  /** Any other request: current until the next reset. */
  begin(): () => boolean;
}

export function createStaleGuard(): StaleGuard {
  let resets = 0;
  let loads = 0;
  return {
    reset() {
      resets += 1;
    },
    beginLoad() {
      const r = resets;
      const l = ++loads;
      return () => r === resets && l === loads;
    },
    begin() {
      const r = resets;
      return () => r === resets;
    },
  };
}
