import { afterEach, describe, expect, it, vi } from "vitest";
import { ServiceError } from "../../../src/api/errors";
import {
  commandError,
  createInstallerService,
  detectPlatform,
  installErrorMessage,
  invokeCommand,
  toInstallTask,
  unixToIso,
} from "../../../src/api/installer";
import type { InstallTask, Product } from "../../../src/api/types";
import { authorization, backendInstalled, backendTask, fakeShell, product, reject } from "./installerFixtures";

afterEach(() => {
  vi.useRealTimers();
});

function service(catalogue: Product[] = [product()], authorize = vi.fn(async () => authorization)) {
  const list = vi.fn(async () => catalogue);
  const installer = createInstallerService({ download: { authorize }, product: { list }, platform: "windows" });
  const announced: InstallTask[] = [];
  const installedLists: unknown[] = [];
  installer.onTaskChanged((t) => announced.push(t));
  installer.onInstallationsChanged((l) => installedLists.push(l));
  return { installer, authorize, list, announced, installedLists };
}

describe("error messages", () => {
  it.each([
    ["busy", "Another installation is already running.", "conflict"],
    ["hash_mismatch", "The download did not match its checksum and was discarded. Try again.", "unknown"],
    ["not_installed", "Orvane Hub did not find an installation of this product that it can remove.", "unknown"],
    ["permission_denied", "Administrator permission was declined, so nothing was installed.", "unknown"],
    ["no_such_code", "The installation could not be completed.", "unknown"],
    ["", "The installation could not be completed.", "unknown"],
    ["toString", "The installation could not be completed.", "unknown"],
    [42, "The installation could not be completed.", "unknown"],
    [new Error("bridge gone"), "The installation could not be completed.", "unknown"],
  ])("rejection %j reads %j with code %s", (rejection, message, code) => {
    const error = commandError(rejection);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({ message, code });
  });

  it("has a message of its own for each of the 28 codes", () => {
    const codes = [
      "invalid_input", "unknown_product", "manifest_format", "manifest_unknown_key", "manifest_signature",
      "manifest_payload", "manifest_unsupported", "wrong_platform", "unsupported_format", "wrong_version",
      "downgrade", "too_large", "bad_url", "network", "not_available", "size_mismatch", "hash_mismatch",
      "cancelled", "archive_rejected", "foreign_install", "in_use", "permission_denied", "storage_error",
      "verify_failed", "setup_failed", "setup_mismatch", "busy", "not_installed",
    ];
    const messages = codes.map(installErrorMessage);
    expect(new Set(messages).size).toBe(28);
    expect(messages).not.toContain("The installation could not be completed.");
  });

  it("invokeCommand passes an empty argument object and maps a rejection", async () => {
    const shell = fakeShell({ installer_open_folder: [reject("unknown_product")] });
    await expect(invokeCommand("installer_open_folder")).rejects.toMatchObject({
      message: "This version of Orvane Hub cannot install that product.",
    });
    expect(shell.calls).toEqual([["installer_open_folder", {}]]);
  });
});

describe("records", () => {
  it("turns the back end's task into the page's: ISO times, message for the code, null progress kept", () => {
    const task = toInstallTask(backendTask({ status: "failed", error: "network", finishedAt: 1700000060 }));
    expect(task).toMatchObject({
      installProgress: null,
      error: "The download was interrupted. Check your connection and try again.",
      startedAt: "2023-11-14T22:13:20.000Z",
      finishedAt: "2023-11-14T22:14:20.000Z",
    });
    expect(unixToIso(0)).toBe("1970-01-01T00:00:00.000Z");
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["something MAC OS X something", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "windows"],
  ])("platform of %j is %s", (ua, want) => {
    expect(detectPlatform(ua)).toBe(want);
  });
});

describe("publishing tasks", () => {
  it("announces each task once per change and re-reads the installed list only on a new completion", async () => {
    const shell = fakeShell({ installer_list: [[backendInstalled()]] });
    const { installer, announced, installedLists } = service();
    const steps: Array<[string, unknown[], number, number]> = [
      // what installer_tasks answers, how many announcements it adds, installed-list reads so far
      ["first sight", [backendTask()], 1, 0],
      ["no change", [backendTask()], 0, 0],
      ["bytes move, same status", [backendTask({ receivedBytes: 50 })], 1, 0],
      ["completes", [backendTask({ status: "completed", receivedBytes: 100, finishedAt: 1700000050 })], 1, 1],
      ["stays completed", [backendTask({ status: "completed", receivedBytes: 100, finishedAt: 1700000050 })], 0, 1],
      ["changes while completed", [backendTask({ status: "completed", receivedBytes: 100, finishedAt: 1700000051 })], 1, 1],
    ];
    for (const [name, answer, added, reads] of steps) {
      const before = announced.length;
      shell.answer("installer_tasks", answer);
      await installer.listTasks();
      await vi.waitFor(() => expect(shell.count("installer_list"), name).toBe(reads));
      expect(announced.length - before, name).toBe(added);
    }
    expect(installedLists).toHaveLength(1);
  });

  it("counts a task that is already completed when first seen as newly completed", async () => {
    const shell = fakeShell({ installer_tasks: [[backendTask({ status: "completed" })]], installer_list: [[]] });
    const { installer, announced, installedLists } = service();
    await installer.listTasks();
    await vi.waitFor(() => expect(installedLists).toEqual([[]]));
    expect(announced.map((t) => t.status)).toEqual(["completed"]);
    expect(shell.count("installer_list")).toBe(1);
  });

  it("refuses a malformed task list as a load failure without announcing anything", async () => {
    fakeShell({ installer_tasks: [[backendTask({ startedAt: "yesterday" })]] });
    const { installer, announced } = service();
    await expect(installer.listTasks()).rejects.toMatchObject({ message: "Something went wrong. Please try again." });
    expect(announced).toEqual([]);
  });
});

describe("polling", () => {
  it("polls every 300 ms while a task is active and stops at the first answer without one", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_tasks: [[backendTask()]] });
    const { installer } = service();
    await installer.listTasks();
    await vi.advanceTimersByTimeAsync(300);
    await vi.advanceTimersByTimeAsync(300);
    expect(shell.count("installer_tasks")).toBe(3);
    shell.answer("installer_tasks", [backendTask({ status: "cancelled", finishedAt: 1700000010 })]);
    await vi.advanceTimersByTimeAsync(300);
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.count("installer_tasks")).toBe(4);
  });

  it("keeps polling after a failed poll", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_tasks: [[backendTask()]] });
    const { installer, announced } = service();
    await installer.listTasks();
    shell.answer("installer_tasks", reject("storage_error"), [backendTask({ receivedBytes: 90 })]);
    await vi.advanceTimersByTimeAsync(300);
    await vi.advanceTimersByTimeAsync(300);
    expect(shell.count("installer_tasks")).toBe(3);
    expect(announced.map((t) => t.receivedBytes)).toEqual([10, 90]);
  });

  it("keeps one poll in flight: ticks meanwhile are skipped, not queued", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_tasks: [[backendTask()]] });
    const { installer } = service();
    await installer.listTasks();
    let release!: (v: unknown) => void;
    shell.answer("installer_tasks", () => new Promise((r) => (release = r)), [backendTask({ status: "completed" })]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(shell.count("installer_tasks")).toBe(2);
    release([backendTask()]);
    await vi.advanceTimersByTimeAsync(300);
    expect(shell.count("installer_tasks")).toBe(3);
  });

  it("asks for the task list only when no poll is waiting, so an older list never follows a newer one", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_tasks: [[backendTask()]] });
    const { installer, announced } = service();
    await installer.listTasks();
    let release!: (v: unknown) => void;
    shell.answer("installer_tasks", () => new Promise((r) => (release = r)), [backendTask({ status: "completed" })]);
    await vi.advanceTimersByTimeAsync(300);
    const listing = installer.listTasks();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.count("installer_tasks")).toBe(2);
    release([backendTask({ receivedBytes: 50 })]);
    const listed = await listing;
    expect(shell.count("installer_tasks")).toBe(3);
    expect(listed[0].status).toBe("completed");
    expect(announced.map((t) => t.status)).toEqual(["downloading", "downloading", "completed"]);
  });

  it("does not start from a list without an active task; cancel polls once without starting the timer", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_tasks: [[backendTask({ status: "failed", error: "network" })]] });
    const { installer } = service();
    await installer.listTasks();
    await installer.cancel("dl_00000001_1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.calls.map(([c]) => c)).toEqual(["installer_tasks", "installer_cancel", "installer_tasks"]);
    expect(shell.argsOf("installer_cancel")).toEqual([{ taskId: "dl_00000001_1" }]);
  });
});

describe("install", () => {
  it("authorizes the latest version for this platform, starts it, announces it queued and starts polling", async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_start: [backendTask({ status: "queued", receivedBytes: 0 })] });
    const { installer, authorize, announced } = service();
    const task = await installer.install(product({ version: "1.3.0" }));
    expect(authorize).toHaveBeenCalledWith("brivel", "1.3.0", "windows");
    expect(shell.argsOf("installer_start")).toEqual([
      {
        productId: "brivel",
        productName: "Brivel",
        expectedVersion: "1.3.0",
        url: authorization.url,
        manifest: authorization.manifest,
      },
    ]);
    expect(task.status).toBe("queued");
    expect(announced).toEqual([task]);
    await vi.advanceTimersByTimeAsync(300);
    expect(shell.count("installer_tasks")).toBe(1);
  });

  it.each<[string, () => Promise<unknown>, unknown, string]>([
    [
      "the authorization fails",
      async () => Promise.reject(new ServiceError("Verify your email address first.", { code: "forbidden" })),
      null,
      "Verify your email address first.",
    ],
    ["the back end is busy", async () => authorization, reject("busy"), "Another installation is already running."],
  ])("when %s: fails with its message, announces nothing and does not poll", async (_name, authorize, start, message) => {
    vi.useFakeTimers();
    const shell = fakeShell({ installer_start: [start] });
    const { installer, announced } = service([product()], vi.fn(authorize) as never);
    await expect(installer.install(product())).rejects.toMatchObject({ message });
    await vi.advanceTimersByTimeAsync(3000);
    expect(announced).toEqual([]);
    expect(shell.count("installer_tasks")).toBe(0);
  });
});

describe("retry", () => {
  async function withFailedTask(catalogue: Product[], status = "failed") {
    vi.useFakeTimers();
    const shell = fakeShell({
      installer_tasks: [[backendTask({ status, version: "1.2.0", error: status === "failed" ? "network" : null })]],
      installer_start: [backendTask({ id: "dl_00000002_2", status: "queued", version: "1.3.0", startedAt: 1700000500 })],
    });
    const s = service(catalogue);
    await s.installer.listTasks();
    return { shell, ...s };
  }

  it.each([
    ["a task the service has not seen", "dl_unknown", "failed"],
    ["a completed task", "dl_00000001_1", "completed"],
    ["a running task", "dl_00000001_1", "downloading"],
  ])("refuses %s and changes nothing", async (_name, id, status) => {
    const { installer, list, shell } = await withFailedTask([product()], status);
    await expect(installer.retry(id)).rejects.toMatchObject({
      code: "conflict",
      message: "Only failed or cancelled downloads can be retried.",
    });
    expect(list).not.toHaveBeenCalled();
    expect(shell.count("installer_remove_task")).toBe(0);
  });

  it("refuses a product that has left the catalogue and keeps the task", async () => {
    const { installer, shell } = await withFailedTask([product({ id: "other" })]);
    await expect(installer.retry("dl_00000001_1")).rejects.toMatchObject({
      code: "not_found",
      message: "This product is not in your library any more.",
    });
    expect(shell.count("installer_remove_task")).toBe(0);
    // Still known as failed: a second try is refused for the same reason, not as unseen.
    await expect(installer.retry("dl_00000001_1")).rejects.toMatchObject({ code: "not_found" });
  });

  it.each(["failed", "cancelled"])("of a %s task re-reads the catalogue and installs its current latest version", async (status) => {
    const { installer, authorize, shell } = await withFailedTask([product({ version: "1.3.0" })], status);
    const removed = vi.fn();
    const task = await installer.retry("dl_00000001_1", removed);
    expect(shell.argsOf("installer_remove_task")).toEqual([{ taskId: "dl_00000001_1" }]);
    expect(removed).toHaveBeenCalledWith("dl_00000001_1");
    expect(authorize).toHaveBeenCalledWith("brivel", "1.3.0", "windows");
    expect(task).toMatchObject({ id: "dl_00000002_2", version: "1.3.0" });
    // The old task is forgotten: retrying it again is refused as unseen.
    await expect(installer.retry("dl_00000001_1")).rejects.toMatchObject({ code: "conflict" });
  });

  it("tells that the old task is gone even when the new start then fails", async () => {
    const { installer, shell } = await withFailedTask([product()]);
    shell.answer("installer_start", reject("busy"));
    const removed = vi.fn();
    await expect(installer.retry("dl_00000001_1", removed)).rejects.toMatchObject({ code: "conflict" });
    expect(removed).toHaveBeenCalledTimes(1);
  });
});

describe("uninstall", () => {
  it("re-reads the installed list before it returns; a failed uninstall re-reads nothing", async () => {
    const shell = fakeShell({ installer_uninstall: [null, reject("in_use")], installer_list: [[]] });
    const { installer, installedLists } = service();
    await installer.uninstall("brivel");
    expect(installedLists).toEqual([[]]);
    await expect(installer.uninstall("brivel")).rejects.toMatchObject({
      message: "The plugin files are in use. Close your DAW and try again.",
    });
    expect(shell.count("installer_list")).toBe(1);
    expect(shell.argsOf("installer_uninstall")).toEqual([{ productId: "brivel" }, { productId: "brivel" }]);
  });
});
