import type { Installation, InstallTask, Product } from "../../../src/api/types";

/** A task record with harmless defaults; each case sets only what it is about. */
export function task(fields: Partial<InstallTask> = {}): InstallTask {
  return {
    id: "dl_65a1b2c3_1",
    productId: "brivel",
    productName: "Brivel",
    version: "1.2.0",
    status: "downloading",
    receivedBytes: 0,
    totalBytes: 10_485_760,
    speedBytesPerSec: 0,
    installProgress: null,
    installerWindow: false,
    error: null,
    startedAt: "2024-06-15T11:59:00.000Z",
    finishedAt: null,
    ...fields,
  };
}

export function product(fields: Partial<Product> & { version?: string } = {}): Product {
  const { version = "1.2.0", ...rest } = fields;
  return {
    id: "brivel",
    name: "Brivel",
    category: "Reverb",
    developer: "Orvane Audio Labs",
    description: "An algorithmic reverb.",
    artwork: "",
    platforms: ["windows", "macos"],
    installTargets: [
      { platform: "windows", format: "VST3", directory: "C:\\Program Files\\Common Files\\VST3", bundleName: "Brivel.vst3" },
      { platform: "macos", format: "AU", directory: "/Library/Audio/Plug-Ins/Components", bundleName: "Brivel.component" },
    ],
    latest: { version, channel: "stable", releasedAt: "2024-06-01T00:00:00Z", sizeBytes: {} },
    ...rest,
  };
}

export function installation(fields: Partial<Installation> = {}): Installation {
  return {
    productId: "brivel",
    version: "1.2.0",
    platform: "windows",
    installedAt: "2024-06-10T09:00:00.000Z",
    locations: ["/usr/local/lib/VST3/Brivel.vst3"],
    ...fields,
  };
}
