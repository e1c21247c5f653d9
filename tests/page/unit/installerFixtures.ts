import { vi } from "vitest";
import type { Product } from "../../../src/api/types";

/** A back-end task record as `installer_tasks` sends it. */
export function backendTask(over: Record<string, unknown> = {}) {
  return {
    id: "dl_00000001_1",
    productId: "brivel",
    productName: "Brivel",
    version: "1.2.0",
    status: "downloading",
    receivedBytes: 10,
    totalBytes: 100,
    speedBytesPerSec: 5,
    installProgress: null,
    installerWindow: false,
    error: null,
    startedAt: 1700000000,
    finishedAt: null,
    ...over,
  };
}

export function backendInstalled(over: Record<string, unknown> = {}) {
  return {
    productId: "brivel",
    version: "1.2.0",
    platform: "windows",
    installedAt: 1700000100,
    locations: ["C:\\Program Files\\Common Files\\VST3\\Brivel.vst3"],
    ...over,
  };
}

export function product(over: Partial<Product> & { version?: string } = {}): Product {
  const { version = "1.2.0", ...rest } = over;
  return {
    id: "brivel",
    name: "Brivel",
    category: "Saturation",
    developer: "Orvane Audio Labs",
    description: "Tape and tube colour.",
    artwork: "",
    platforms: ["windows", "macos"],
    installTargets: [{ platform: "windows", format: "VST3", directory: "C:\\VST3", bundleName: "Brivel.vst3" }],
    latest: { version, channel: "stable", releasedAt: "2025-11-04T10:00:00Z", sizeBytes: { windows: 100 } },
    ...rest,
  };
}

export const authorization = {
  productId: "brivel",
  version: "1.2.0",
  platform: "windows",
  sizeBytes: 100,
  sha256: "ab".repeat(32),
  url: "https://server.test/packages/abc.orvanepkg",
  manifest: "VP1.k1.payload.signature",
  expiresAt: "2030-01-01T00:00:00Z",
};

type Answer = unknown | (() => unknown);

/**
 * A fake desktop shell: each command answers from its queue (the last entry
 * repeats), a thrown string is a command rejection.
 */
export function fakeShell(answers: Record<string, Answer[]> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const queues = new Map(Object.entries(answers).map(([k, v]) => [k, [...v]]));
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const queue = queues.get(cmd);
    if (!queue || queue.length === 0) return null;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    return typeof next === "function" ? (next as () => unknown)() : next;
  });
  window.__ORVANE__ = { desktop: true, invoke };
  return {
    calls,
    invoke,
    /** Replaces what a command answers from now on. */
    answer(cmd: string, ...values: Answer[]) {
      queues.set(cmd, values);
    },
    count: (cmd: string) => calls.filter(([c]) => c === cmd).length,
    argsOf: (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
}

export const reject = (code: unknown) => () => {
  throw code;
};
