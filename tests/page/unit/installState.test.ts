import { describe, expect, it } from "vitest";
import {
  combineStatus,
  countUpdates,
  installBadgeLabel,
  installState,
  overviewDescription,
  taskFraction,
} from "../../../src/stores/installState";
import { installation, product, task } from "./fixtures";

describe("taskFraction and the badge label", () => {
  it.each([
    ["queued", task({ status: "queued", receivedBytes: 5, totalBytes: 10 }), 0.5, "Queued"],
    ["downloading 42%", task({ receivedBytes: 42, totalBytes: 100 }), 0.42, "Downloading 42%"],
    // 57/200 is 28.499… in binary: the half still goes up.
    ["downloading, a half rounds up", task({ receivedBytes: 57, totalBytes: 200 }), 0.285, "Downloading 29%"],
    ["downloading, just below a half", task({ receivedBytes: 2849, totalBytes: 10_000 }), 0.2849, "Downloading 28%"],
    ["downloading, size unknown", task({ receivedBytes: 500, totalBytes: 0 }), 0, "Downloading 0%"],
    ["verifying is full", task({ status: "verifying", receivedBytes: 3, totalBytes: 10 }), 1, "Verifying"],
    ["installing", task({ status: "installing", installProgress: 0.125 }), 0.125, "Installing 13%"],
    ["installing, no progress yet", task({ status: "installing", installProgress: null }), 0, "Installing 0%"],
    ["installing in a setup window", task({ status: "installing", installProgress: 0.5, installerWindow: true }), 0.5, "Installing"],
  ])("%s", (_name, t, fraction, label) => {
    expect(taskFraction(t)).toBeCloseTo(fraction, 10);
    expect(installBadgeLabel(t)).toBe(label);
  });
});

describe("installState", () => {
  it.each([
    ["nothing installed", "1.2.0", [], [], "Not installed", "neutral", null],
    ["installed, newer than the catalogue", "1.9.0", [installation({ version: "1.10.0" })], [], "Installed", "success", null],
    ["2.0 against 2.0.0 is up to date", "2.0.0", [installation({ version: "2.0" })], [], "Installed", "success", null],
    ["an update", "2.0.1", [installation({ version: "2.0" })], [], "Update available", "warning", "2.0.1"],
    ["a running task wins", "2.0.1", [installation({ version: "2.0" })], [task({ receivedBytes: 1, totalBytes: 4 })], "Downloading 25%", "accent", "2.0.1"],
    ["a finished task is no task", "1.2.0", [], [task({ status: "failed" })], "Not installed", "neutral", null],
    ["another product's task", "1.2.0", [], [task({ productId: "other" })], "Not installed", "neutral", null],
  ] as const)("%s", (_name, latest, installs, tasks, label, tone, updateTo) => {
    const state = installState(product({ version: latest }), [...installs], [...tasks]);
    expect([state.label, state.tone, state.updateTo]).toEqual([label, tone, updateTo]);
  });
});

describe("the Overview header and U", () => {
  const brivel = product({ id: "brivel", version: "2.0.1" });
  const lumen = product({ id: "lumen", name: "Lumen", version: "1.1.0" });
  const old = (id: string, version: string) => installation({ productId: id, version });

  it.each([
    ["nothing installed", [], 0, "Nothing is installed on this computer yet."],
    ["installed, all current", [old("brivel", "2.0.1")], 0, "Everything installed on this computer is up to date."],
    ["one update", [old("brivel", "2.0"), old("lumen", "1.1.0")], 1, "1 update is ready to install."],
    ["two updates", [old("brivel", "2.0"), old("lumen", "1.0.9")], 2, "2 updates are ready to install."],
    // Counted as installed, but never as an update: it has no catalogue entry.
    ["a copy of a product the catalogue lacks", [old("gone", "0.1")], 0, "Everything installed on this computer is up to date."],
  ])("%s", (_name, installs, u, text) => {
    const count = countUpdates([brivel, lumen], installs);
    expect(count).toBe(u);
    expect(overviewDescription(count, installs.length)).toBe(text);
  });

  it.each([
    ["both ready", "ready", "ready", { status: "ready", error: null }],
    ["one still loading", "ready", "loading", { status: "loading", error: null }],
    ["one idle", "idle", "ready", { status: "loading", error: null }],
    ["account failed", "loading", "error", { status: "error", error: "account down" }],
    ["both failed: the products' message", "error", "error", { status: "error", error: "products down" }],
  ] as const)("combined state: %s", (_name, p, a, want) => {
    expect(
      combineStatus({ status: p, error: p === "error" ? "products down" : null }, { status: a, error: a === "error" ? "account down" : null }),
    ).toEqual(want);
  });
});
