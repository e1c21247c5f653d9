import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browserSuite, DEMO, FakeShell, signIn } from "./harness";

interface BackendTask {
  id: string;
  productId: string;
  productName: string;
  version: string;
  status: string;
  receivedBytes: number;
  totalBytes: number;
  speedBytesPerSec: number;
  installProgress: number | null;
  installerWindow: boolean;
  error: string | null;
  startedAt: number;
  finishedAt: number | null;
}

const MB = 1_048_576;
const LOCATION = "/usr/local/lib/VST3/Brivel.vst3";

/** The installer commands as the back end answers them, with tasks the test moves on by hand. */
class InstallerShell extends FakeShell {
  tasks: BackendTask[] = [];
  installed: Array<{ productId: string; version: string; platform: string; installedAt: number; locations: string[] }> = [];
  private seq = 0;

  update(fields: Partial<BackendTask>, id = this.tasks[0]?.id): void {
    this.tasks = this.tasks.map((t) => (t.id === id ? { ...t, ...fields } : t));
  }

  override handle(cmd: string, args: Record<string, unknown>) {
    const now = Math.floor(Date.now() / 1000);
    switch (cmd) {
      case "installer_list":
        return { ok: true as const, value: this.installed };
      case "installer_tasks":
        return { ok: true as const, value: this.tasks };
      case "installer_start": {
        if (this.tasks.some((t) => ["queued", "downloading", "verifying", "installing"].includes(t.status))) {
          return { ok: false as const, error: "busy" };
        }
        this.seq += 1;
        const task: BackendTask = {
          id: `dl_0000abcd_${this.seq}`,
          productId: String(args.productId),
          productName: String(args.productName),
          version: String(args.expectedVersion),
          status: "queued",
          receivedBytes: 0,
          totalBytes: 24 * MB,
          speedBytesPerSec: 0,
          installProgress: null,
          installerWindow: false,
          error: null,
          startedAt: now + this.seq,
          finishedAt: null,
        };
        this.tasks = [task, ...this.tasks];
        return { ok: true as const, value: task };
      }
      case "installer_uninstall":
        this.installed = [];
        return { ok: true as const, value: null };
      case "installer_remove_task":
        this.tasks = this.tasks.filter((t) => t.id !== args.taskId);
        return { ok: true as const, value: null };
      case "installer_cancel":
        return { ok: true as const, value: null };
      default:
        return super.handle(cmd, args);
    }
  }
}

const suite = browserSuite();

/** Nothing of the screen may stick out sideways or be cut off: a user could not reach it. */
async function expectNoSidewaysOverflow(page: Page): Promise<void> {
  const overflow = await page.evaluate(() => {
    const main = document.querySelector("main")!;
    const wide: string[] = [];
    if (main.scrollWidth > main.clientWidth) wide.push(`main ${main.scrollWidth} > ${main.clientWidth}`);
    for (const el of Array.from(main.querySelectorAll<HTMLElement>("*"))) {
      const style = getComputedStyle(el);
      if (style.overflowX === "hidden" || el.closest("[aria-hidden=true]")) continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && style.textOverflow !== "ellipsis") {
        wide.push(`${el.tagName}.${el.className} ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    return wide;
  });
  expect(overflow).toEqual([]);
}

const sizes = [
  [1180, 760],
  [900, 600],
] as const;

describe.each(sizes)("screens at %i x %i", (width, height) => {
  async function start(shell: InstallerShell, hash = "#/products") {
    const opened = await suite.open({ width, height, shell, hash });
    await signIn(opened.page, DEMO.email, DEMO.password);
    await opened.page.getByRole("complementary", { name: "Sidebar" }).waitFor();
    return opened;
  }
  const shotName = (name: string) => `${name}-${width}x${height}`;

  it("follows an installation from Install to the installed card", async () => {
    const shell = new InstallerShell();
    const { page, shot } = await start(shell);
    const card = page.getByRole("article", { name: "Brivel" });
    await card.getByText("Not installed").waitFor();
    await expectNoSidewaysOverflow(page);
    await shot(shotName("products-not-installed"));

    await card.getByRole("button", { name: "Install" }).click();
    await card.getByText("Queued").first().waitFor();

    shell.update({ status: "downloading", receivedBytes: 10 * MB, speedBytesPerSec: 2 * MB });
    await card.getByText("Downloading 42%").first().waitFor();
    expect(await card.getByRole("progressbar", { name: "Brivel downloading" }).getAttribute("aria-valuenow")).toBe("42");
    await expectNoSidewaysOverflow(page);
    await shot(shotName("products-downloading"));

    shell.update({ status: "installing", receivedBytes: 24 * MB, installerWindow: true });
    await card.getByText(/follow the steps in the Brivel installer window/).waitFor();
    expect(await card.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
    await shot(shotName("products-installer-window"));

    shell.installed = [{ productId: "brivel", version: "1.1.0", platform: "windows", installedAt: 1_718_000_000, locations: [LOCATION] }];
    shell.update({ status: "completed", installerWindow: false, installProgress: 1, finishedAt: Math.floor(Date.now() / 1000) });
    // A newly completed task re-reads the installed list: the card turns into its installed state.
    await card.getByText("Update available").waitFor();
    await card.getByRole("button", { name: /^Update to / }).waitFor();
    expect(await card.getByText(LOCATION).isVisible()).toBe(true);
    await expectNoSidewaysOverflow(page);
    await shot(shotName("products-update-available"));

    await card.getByRole("button", { name: "Uninstall" }).click();
    const dialog = page.getByRole("dialog", { name: "Uninstall Brivel?" });
    await dialog.getByText(LOCATION).waitFor();
    await shot(shotName("products-uninstall-dialog"));
    await dialog.getByRole("button", { name: "Uninstall" }).click();
    await card.getByText("Not installed").waitFor();
    expect(await dialog.isVisible()).toBe(false);

    await page.getByRole("link", { name: "Overview" }).click();
    await page.getByText("Brivel uninstalled").waitFor();
    await expectNoSidewaysOverflow(page);
    await shot(shotName("overview"));
  });

  it("lists tasks in every state on the Downloads screen", async () => {
    const shell = new InstallerShell();
    const base = Math.floor(Date.now() / 1000) - 600;
    const t = (id: number, fields: Partial<BackendTask>): BackendTask => ({
      id: `dl_0000abcd_${id}`,
      productId: "brivel",
      productName: "Brivel",
      version: "1.2.0",
      status: "completed",
      receivedBytes: 24 * MB,
      totalBytes: 24 * MB,
      speedBytesPerSec: 0,
      installProgress: 1,
      installerWindow: false,
      error: null,
      startedAt: base + id,
      finishedAt: base + id + 30,
      ...fields,
    });
    shell.tasks = [
      t(4, { status: "downloading", receivedBytes: 6 * MB, speedBytesPerSec: 3 * MB, installProgress: null, finishedAt: null }),
      t(3, { status: "failed", receivedBytes: 24 * MB, installProgress: null, error: "hash_mismatch" }),
      t(2, { status: "cancelled", receivedBytes: 12 * MB, installProgress: null }),
      t(1, {}),
    ];
    const { page, shot } = await start(shell, "#/downloads");
    await page.getByText("The download did not match its checksum and was discarded. Try again.").waitFor();
    await page.getByText(/^6\.0 MB of 24\.0 MB · 3\.0 MB\/s · about 6 s left$/).waitFor();
    await expectNoSidewaysOverflow(page);
    await shot(shotName("downloads"));

    // The running task shows on its product's card too.
    await page.getByRole("link", { name: "My Products" }).click();
    await page.getByText("Downloading 25%").first().waitFor();

    shell.update({ status: "completed", receivedBytes: 24 * MB, installProgress: 1, finishedAt: base + 60 });
    await page.getByRole("link", { name: "Downloads" }).click();
    // Clear finished takes the tasks that are finished when it is pressed: wait for the poll to tell.
    await page.locator('li[data-status="downloading"]').waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Clear finished" }).click();
    await page.getByText("No downloads yet").waitFor();
    await shot(shotName("downloads-empty"));
  });

  it("shows the settings", async () => {
    const { page, shot } = await start(new InstallerShell(), "#/settings");
    await page.getByText("Tell me, and let me choose").waitFor();
    await page.getByText("windows · x86_64").waitFor();
    await expectNoSidewaysOverflow(page);
    await shot(shotName("settings"));
  });
});
