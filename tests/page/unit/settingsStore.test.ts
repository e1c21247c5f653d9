import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const KEY = "ov.settings";

// Each case is a fresh page start: the store reads local storage when its module loads.
async function start(stored: string | null) {
  if (stored !== null) localStorage.setItem(KEY, stored);
  vi.resetModules();
  const { useSettingsStore } = await import("../../../src/stores/settingsStore");
  return useSettingsStore;
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("reading the stored choice", () => {
  it.each<[string, string | null, string]>([
    ["nothing stored", null, "notify"],
    ["a stored choice", '{"state":{"autoUpdate":"off"},"version":1}', "off"],
    ["a value outside the three", '{"state":{"autoUpdate":"always"},"version":1}', "notify"],
    ["a value of another type", '{"state":{"autoUpdate":1},"version":1}', "notify"],
    ["a state that is no object", '{"state":"off","version":1}', "notify"],
    ["no state", '{"version":1}', "notify"],
    ["version 2", '{"state":{"autoUpdate":"install"},"version":2}', "notify"],
    ["text that is not JSON", "{not json", "notify"],
    ["a JSON value that is no record", "null", "notify"],
  ])("%s reads as %s and writes nothing", async (_name, stored, want) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = await start(stored);
    expect(store.getState().autoUpdate).toBe(want);
    expect(localStorage.getItem(KEY)).toBe(stored);
  });

  it("says on the console why a record of another version was ignored", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await start('{"state":{"autoUpdate":"install"},"version":2}');
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("writing the choice", () => {
  it("stores the compact record after a change, and the next start reads it", async () => {
    const store = await start("{not json");
    store.getState().setAutoUpdate("off");
    expect(localStorage.getItem(KEY)).toBe('{"state":{"autoUpdate":"off"},"version":1}');
    expect((await start(null)).getState().autoUpdate).toBe("off");
  });

  it("keeps the choice in memory when local storage refuses the write", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = await start(null);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => store.getState().setAutoUpdate("install")).not.toThrow();
    expect(store.getState().autoUpdate).toBe("install");
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("works in memory with a warning at every change when local storage cannot be reached", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const store = await start(null);
    store.getState().setAutoUpdate("off");
    store.getState().setAutoUpdate("install");
    expect(store.getState().autoUpdate).toBe("install");
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
