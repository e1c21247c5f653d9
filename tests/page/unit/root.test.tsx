import { render } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";

describe("the page's start", () => {
  it("subscribes to the installer once, before the stored sign-in resumes, and keeps it across renders", async () => {
    vi.resetModules();
    const { services } = await import("../../../src/api/services");
    const order: string[] = [];
    const onTaskChanged = vi.fn(() => {
      order.push("subscribe");
      return () => order.push("unsubscribe");
    });
    services.installer = { ...services.installer, onTaskChanged, onInstallationsChanged: () => () => {} };
    services.auth = {
      ...services.auth,
      resumeSession: vi.fn(async () => {
        order.push("resume");
        return null;
      }),
    };
    const { Root } = await import("../../../src/app/Root");
    const { unmount } = render(
      <StrictMode>
        <Root />
      </StrictMode>,
    );
    await vi.waitFor(() => expect(order).toContain("resume"));
    unmount();
    expect(order).toEqual(["subscribe", "resume"]);
  });
});
