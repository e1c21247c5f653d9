import { describe, expect, it } from "vitest";
import { browserSuite, control, DEMO, signIn } from "./harness";

const suite = browserSuite();

async function signedIn(width: number, hash = "") {
  const opened = await suite.open({ width, height: 760, hash });
  await signIn(opened.page, DEMO.email, DEMO.password);
  await opened.page.getByRole("complementary", { name: "Sidebar" }).waitFor();
  return opened;
}

describe("frame", () => {
  it("shows the not-found page inside the shell for an unknown path", async () => {
    const { page, shot } = await signedIn(1180, "#/products/extra");
    await page.getByRole("heading", { name: "Page not found" }).waitFor();
    expect(await page.getByText("That page does not exist in Orvane Hub.").isVisible()).toBe(true);
    expect(await page.getByRole("navigation", { name: "Primary" }).isVisible()).toBe(true);
    await shot("not-found");
    await page.getByRole("link", { name: "Back to Overview" }).click();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    expect(new URL(page.url()).hash).toBe("#/");
  });

  it.each([
    [900, 64, false],
    [1180, 224, true],
  ])("lays out the sidebar at %i px", async (width, sidebarWidth, wide) => {
    const { page, shot } = await signedIn(width, "#/settings");
    const sidebar = page.getByRole("complementary", { name: "Sidebar" });
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    expect((await sidebar.boundingBox())!.width).toBe(sidebarWidth);

    const settings = sidebar.getByRole("link", { name: "Settings" });
    const overview = sidebar.getByRole("link", { name: "Overview" });
    expect(await settings.getAttribute("aria-current")).toBe("page");
    expect(await overview.getAttribute("aria-current")).toBeNull();
    // Named by their labels, with no tooltip that would cover the entry below.
    for (const name of ["Overview", "My Products", "Downloads", "Settings"]) {
      expect(await sidebar.getByRole("link", { name, exact: true }).getAttribute("title")).toBeNull();
    }

    expect(await sidebar.getByText(DEMO.name).isVisible()).toBe(wide);
    expect(await sidebar.getByText("v0.1.0").isVisible()).toBe(wide);
    // Below the large breakpoint labels stay for screen readers only (a 1 px clip).
    const label = await sidebar.getByText("My Products").boundingBox();
    expect(label!.width > 1).toBe(wide);
    expect(await sidebar.getByRole("img", { name: "Orvane Hub" }).isVisible()).toBe(!wide);
    expect(await sidebar.getByText("Orvane Hub", { exact: true }).isVisible()).toBe(wide);
    await shot(`sidebar-${width}`);

    await overview.click();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    expect(await overview.getAttribute("aria-current")).toBe("page");
  });
});

describe("text from the server", () => {
  it("is shown as text, never as markup", async () => {
    const name = `<img src=x onerror="document.title='hit'"><b>Bold</b>`;
    await control("seed", { email: "markup@orvane.test", password: "Copper-Kettle-58", name, verified: false });
    const { page } = await suite.open({ width: 1180, hash: "#/settings" });
    await signIn(page, "markup@orvane.test", "Copper-Kettle-58");
    const sidebar = page.getByRole("complementary", { name: "Sidebar" });
    await sidebar.getByText(name, { exact: true }).waitFor();
    expect(await page.locator("img[src=x], b").count()).toBe(0);
    expect(await page.title()).toBe("Orvane Hub");
  });
});
