import { describe, expect, it, vi } from "vitest";
import { fetchAppInfo } from "../../../src/api/appInfo";
import { invoke, isDesktop } from "../../../src/api/bridge";
import { nativeSession } from "../../../src/api/nativeSession";

describe("outside the desktop shell", () => {
  it("keeps no session, has no app information and refuses commands", async () => {
    expect(isDesktop()).toBe(false);
    expect(await nativeSession.load()).toBeNull();
    await expect(nativeSession.save("ovrt_abcdef")).resolves.toBeUndefined();
    expect(await fetchAppInfo()).toBeNull();
    await expect(invoke("installer_list")).rejects.toBe("no_desktop");
  });
});

describe("inside the desktop shell", () => {
  it.each([
    ["session_load answers a token", "ovrt_abcdef", "ovrt_abcdef"],
    ["session_load answers null", null, null],
    ["session_load answers something else", 42, null],
  ])("%s", async (_name, answer, want) => {
    const bridge = { desktop: true as const, invoke: vi.fn(async () => answer) };
    window.__ORVANE__ = bridge;
    expect(await nativeSession.load()).toBe(want);
    expect(bridge.invoke).toHaveBeenCalledWith("session_load", {});
  });

  it("passes the bare rejection text on and sends the token under refreshToken", async () => {
    const bridge = {
      desktop: true as const,
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === "session_clear") throw "secure_storage_unavailable";
        return null;
      }),
    };
    window.__ORVANE__ = bridge;
    await nativeSession.save("ovrt_abcdef");
    expect(bridge.invoke).toHaveBeenCalledWith("session_save", { refreshToken: "ovrt_abcdef" });
    await expect(nativeSession.clear()).rejects.toBe("secure_storage_unavailable");
  });
});
