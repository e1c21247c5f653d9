import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceError } from "../../../src/api/errors";
import { createInstallerService, toInstallTask } from "../../../src/api/installer";
import { services } from "../../../src/api/services";
import type { Product } from "../../../src/api/types";
import { everyStep } from "../../../src/lib/stepClock";
import { useAccountStore } from "../../../src/stores/accountStore";
import { useAuthStore } from "../../../src/stores/authStore";
import { subscribeInstallerEvents } from "../../../src/stores/installerEvents";
import { resetStores } from "../../../src/stores/lifecycle";
import { useProductsStore } from "../../../src/stores/productsStore";
import { useTasksStore } from "../../../src/stores/tasksStore";
import { deferred } from "./fakeServer";
import { authorization, backendInstalled, backendTask, fakeShell, product, reject } from "./installerFixtures";

const dana = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };
const original = { ...services };
let unsubscribe: () => void = () => {};

// The real service over a fake shell and fake server groups, fed into the stores by the subscription.
function wire(shellAnswers: Parameters<typeof fakeShell>[0] = {}, catalogue: Product[] = [product()]) {
  const shell = fakeShell({ installer_list: [[]], installer_tasks: [[]], ...shellAnswers });
  const productList = vi.fn(async () => catalogue);
  const authorize = vi.fn(async () => authorization);
  services.product = { list: productList };
  services.download = { authorize };
  services.installer = createInstallerService({ download: services.download, product: services.product, platform: "windows" });
  unsubscribe = subscribeInstallerEvents(services.installer);
  resetStores();
  return { shell, productList, authorize };
}

const lines = () => useAccountStore.getState().activity.map((e) => [e.kind, e.message]);
const taskIds = () => useTasksStore.getState().tasks.map((t) => t.id);

beforeEach(() => {
  vi.useRealTimers();
  services.auth = { ...original.auth, getAccount: vi.fn(async () => dana), logout: vi.fn(async () => {}) };
  services.activity = { list: vi.fn(async () => []) };
  useAuthStore.setState({ status: "signedIn", account: dana, notice: null });
});

afterEach(() => {
  unsubscribe();
  vi.useRealTimers();
  Object.assign(services, original);
});

describe("the installer subscription", () => {
  it("records a line when a task newly completes or fails, none for cancelled or for byte changes", async () => {
    vi.useFakeTimers();
    const { shell } = wire({
      installer_tasks: [
        [backendTask({ id: "a", startedAt: 10 })],
        [backendTask({ id: "a", startedAt: 10, receivedBytes: 60 })],
        [backendTask({ id: "a", startedAt: 10, status: "failed", error: "network" })],
      ],
      installer_list: [[backendInstalled()]],
    });
    await useTasksStore.getState().load();
    await vi.advanceTimersByTimeAsync(900);
    expect(lines()).toEqual([["download", "Brivel 1.2.0 could not be installed"]]);

    shell.answer("installer_start", backendTask({ id: "b", startedAt: 20, status: "queued", version: "1.3.0" }));
    shell.answer(
      "installer_tasks",
      [backendTask({ id: "b", startedAt: 20, version: "1.3.0" })],
      [backendTask({ id: "b", startedAt: 20, version: "1.3.0", receivedBytes: 99 })],
      [backendTask({ id: "b", startedAt: 20, version: "1.3.0", status: "completed", receivedBytes: 100 })],
    );
    await useProductsStore.getState().load();
    await useProductsStore.getState().install("brivel");
    await vi.advanceTimersByTimeAsync(900);
    expect(lines()).toEqual([
      ["install", "Brivel 1.3.0 installed"],
      ["download", "Brivel 1.2.0 could not be installed"],
    ]);
    // The completion re-read the installed list into the products store.
    expect(useProductsStore.getState().installations).toHaveLength(1);
    expect(taskIds()).toEqual(["b", "a"]);

    shell.answer("installer_tasks", [backendTask({ id: "c", startedAt: 30, status: "cancelled" })]);
    await useTasksStore.getState().load();
    expect(lines()).toHaveLength(2);
  });

  it("records a finished task's line once, also when its record changes again", async () => {
    wire({
      installer_tasks: [
        [backendTask({ status: "failed", error: "network" })],
        [backendTask({ status: "failed", error: "network", speedBytesPerSec: 0 })],
      ],
    });
    await useTasksStore.getState().load();
    await useTasksStore.getState().load();
    expect(useTasksStore.getState().tasks[0].speedBytesPerSec).toBe(0);
    expect(lines()).toEqual([["download", "Brivel 1.2.0 could not be installed"]]);
  });

  it("while the step clock runs, holds a poll's moved bytes for its next tick but passes a new status at once", async () => {
    vi.useFakeTimers();
    wire({
      installer_tasks: [
        [backendTask({ receivedBytes: 10 })],
        [backendTask({ receivedBytes: 60 })],
        [backendTask({ status: "verifying", receivedBytes: 100 })],
      ],
    });
    await useTasksStore.getState().load();
    // A spinner turning: the clock ticks at 125, 250, 375, ... ms; the poll comes at 300 and 600.
    const stop = everyStep(() => {});
    const shown = () => [useTasksStore.getState().tasks[0].status, useTasksStore.getState().tasks[0].receivedBytes];
    try {
      await vi.advanceTimersByTimeAsync(300);
      expect(shown()).toEqual(["downloading", 10]);
      await vi.advanceTimersByTimeAsync(75);
      expect(shown()).toEqual(["downloading", 60]);
      await vi.advanceTimersByTimeAsync(225);
      expect(shown()).toEqual(["verifying", 100]);
    } finally {
      stop();
    }
  });

  it("at the first list after start, announces a task that completed earlier, re-reads the installed list and records it", async () => {
    const { shell } = wire({
      installer_tasks: [[backendTask({ status: "completed", receivedBytes: 100 })]],
      installer_list: [[], [backendInstalled()]],
    });
    await useProductsStore.getState().load();
    expect(useProductsStore.getState().installations).toEqual([]);
    await useTasksStore.getState().load();
    await vi.waitFor(() => expect(useProductsStore.getState().installations).toHaveLength(1));
    expect(shell.count("installer_list")).toBe(2);
    expect(lines()).toEqual([["install", "Brivel 1.2.0 installed"]]);
  });
});

describe("the tasks store", () => {
  const at = (id: string, startedAt: number, status = "completed") => toInstallTask(backendTask({ id, startedAt, status }));

  it("keeps tasks newest first, equal times in their earlier order, a new equal one after them", () => {
    wire();
    useTasksStore.setState({ status: "ready" });
    const { applyTaskUpdate } = useTasksStore.getState();
    applyTaskUpdate(at("x", 10));
    applyTaskUpdate(at("y", 10));
    applyTaskUpdate(at("old", 5));
    applyTaskUpdate(at("new", 20));
    applyTaskUpdate(at("x", 10, "failed"));
    applyTaskUpdate(at("z", 10));
    expect(taskIds()).toEqual(["new", "x", "y", "z", "old"]);
    expect(useTasksStore.getState().tasks[1].status).toBe("failed");
  });

  it("clears finished tasks one after another; a failed removal stays with its message", async () => {
    const { shell } = wire({
      installer_tasks: [
        [
          backendTask({ id: "run", startedAt: 40 }),
          backendTask({ id: "done", startedAt: 30, status: "completed" }),
          backendTask({ id: "stuck", startedAt: 20, status: "failed", error: "network" }),
          backendTask({ id: "gone", startedAt: 10, status: "cancelled" }),
        ],
      ],
    });
    await useTasksStore.getState().load();
    let active = 0;
    let most = 0;
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      shell.calls.push([cmd, args]);
      active += 1;
      most = Math.max(most, active);
      await new Promise((r) => setTimeout(r, 1));
      active -= 1;
      if (args.taskId === "stuck") throw "busy";
      return null;
    });
    await useTasksStore.getState().clearFinished();
    expect(shell.argsOf("installer_remove_task")).toEqual([{ taskId: "done" }, { taskId: "stuck" }, { taskId: "gone" }]);
    expect(most).toBe(1);
    expect(taskIds()).toEqual(["run", "stuck"]);
    expect(useTasksStore.getState().actionError).toBe("Another installation is already running.");
  });

  it("drops the retried task as soon as it is removed, even when the new start fails", async () => {
    const { shell } = wire({
      installer_tasks: [[backendTask({ id: "old", status: "failed", error: "hash_mismatch" })]],
      installer_start: [reject("busy")],
    });
    await useTasksStore.getState().load();
    useTasksStore.setState({ actionError: "earlier" });
    await useTasksStore.getState().retry("old");
    expect(shell.argsOf("installer_remove_task")).toEqual([{ taskId: "old" }]);
    expect(useTasksStore.getState()).toMatchObject({ tasks: [], actionError: "Another installation is already running." });
  });

  // The poll's request leaves before the removal and its answer, which still lists the task,
  // arrives after the removal has finished.
  it.each<[string, () => Promise<void>]>([
    ["Remove", () => useTasksStore.getState().remove("done")],
    ["Clear finished", () => useTasksStore.getState().clearFinished()],
  ])("a poll answer older than %s does not bring the task back", async (_name, act) => {
    vi.useFakeTimers();
    const before = [backendTask({ id: "run", startedAt: 40 }), backendTask({ id: "done", startedAt: 30, status: "completed" })];
    const { shell } = wire({ installer_tasks: [before] });
    await useTasksStore.getState().load();
    const late = deferred<unknown>();
    shell.answer("installer_tasks", () => late.promise, [backendTask({ id: "run", startedAt: 40, receivedBytes: 50 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(shell.count("installer_tasks")).toBe(2);
    await act();
    expect(taskIds()).toEqual(["run"]);
    late.resolve(before);
    await vi.advanceTimersByTimeAsync(0);
    expect(taskIds()).toEqual(["run"]);
    // The next poll is newer than the removal and is shown.
    await vi.advanceTimersByTimeAsync(300);
    expect(taskIds()).toEqual(["run"]);
    expect(useTasksStore.getState().tasks[0].receivedBytes).toBe(50);
  });

  it("a load whose answer is older than a removal asks again", async () => {
    const { shell } = wire({ installer_tasks: [[backendTask({ id: "done", status: "completed" })]] });
    await useTasksStore.getState().load();
    const late = deferred<unknown>();
    shell.answer("installer_tasks", () => late.promise, []);
    const loading = useTasksStore.getState().load();
    await useTasksStore.getState().remove("done");
    late.resolve([backendTask({ id: "done", status: "completed" })]);
    await loading;
    expect(taskIds()).toEqual([]);
    expect(shell.count("installer_tasks")).toBe(3);
  });

  it("shows a failed load as its error and never ends the sign-in", async () => {
    wire({ installer_tasks: [reject("storage_error")] });
    await useTasksStore.getState().load();
    expect(useTasksStore.getState()).toMatchObject({
      status: "error",
      error: "The files could not be written. Check the free space on the drive and try again.",
    });
    expect(useAuthStore.getState().status).toBe("signedIn");
  });
});

describe("the products store", () => {
  it("loads the catalogue and the installed list together; either failure is a load error", async () => {
    const { shell } = wire({ installer_list: [[backendInstalled()], reject("storage_error")] });
    await useProductsStore.getState().load();
    expect(useProductsStore.getState()).toMatchObject({ status: "ready", products: [product()], installations: [toInstallationOf()] });
    await useProductsStore.getState().load();
    expect(useProductsStore.getState()).toMatchObject({
      status: "error",
      error: "The files could not be written. Check the free space on the drive and try again.",
    });
    expect(shell.count("installer_list")).toBe(2);
  });

  it("keeps an installed list announced while a load runs over the load's older answer", async () => {
    const { shell } = wire({ installer_list: [[backendInstalled()]] });
    const older = deferred<unknown>();
    shell.answer("installer_list", () => older.promise, []);
    const loading = useProductsStore.getState().load();
    // An uninstall finishes meanwhile and its re-read announces the empty list.
    await services.installer.uninstall("brivel");
    older.resolve([backendInstalled()]);
    await loading;
    expect(useProductsStore.getState()).toMatchObject({ status: "ready", installations: [] });
  });

  it.each<[string, () => unknown, object, string]>([
    ["an unauthorized catalogue read ends the sign-in", () => new ServiceError("Ended.", { code: "unauthorized" }), { actionError: null }, "signedOut"],
    ["another failure becomes the action error", () => new ServiceError("Down.", { code: "unknown" }), { actionError: "Down." }, "signedIn"],
  ])("checking for updates: %s and keeps the catalogue", async (_name, failure, want, auth) => {
    const { productList } = wire();
    await useProductsStore.getState().load();
    productList.mockRejectedValueOnce(failure());
    await useProductsStore.getState().checkForUpdates();
    expect(useProductsStore.getState()).toMatchObject({ ...want, checkingUpdates: false, lastCheckedAt: null, products: [product()] });
    expect(useAuthStore.getState().status).toBe(auth);
  });

  it("checking for updates replaces the catalogue and notes the time", async () => {
    const { productList } = wire();
    await useProductsStore.getState().load();
    productList.mockResolvedValueOnce([product({ version: "1.3.0" })]);
    const before = new Date().toISOString();
    await useProductsStore.getState().checkForUpdates();
    const state = useProductsStore.getState();
    expect(state.products[0].latest.version).toBe("1.3.0");
    expect(state.lastCheckedAt! >= before).toBe(true);
  });

  it("shows a failed install as the action error and ignores an unknown product", async () => {
    const { shell, authorize } = wire({ installer_start: [reject("busy")] });
    await useProductsStore.getState().load();
    await useProductsStore.getState().install("nothing-like-it");
    expect(authorize).not.toHaveBeenCalled();
    await useProductsStore.getState().install("brivel");
    expect(useProductsStore.getState().actionError).toBe("Another installation is already running.");
    expect(shell.count("installer_start")).toBe(1);
  });

  it.each([
    ["a product of the catalogue", "brivel", "Brivel uninstalled"],
    ["an id no longer in the catalogue", "retired", "Product uninstalled"],
  ])("uninstalling %s records its line and marks it while it runs", async (_name, id, line) => {
    const { shell } = wire({ installer_list: [[backendInstalled()], []] });
    await useProductsStore.getState().load();
    const answer = deferred<null>();
    shell.answer("installer_uninstall", () => answer.promise);
    const running = useProductsStore.getState().uninstall(id);
    expect(useProductsStore.getState().uninstalling).toEqual([id]);
    answer.resolve(null);
    await running;
    expect(useProductsStore.getState()).toMatchObject({ uninstalling: [], installations: [], actionError: null });
    expect(lines()).toEqual([["uninstall", line]]);
  });

  it("a failed uninstall keeps the installation, records nothing and shows the installer's message", async () => {
    wire({ installer_list: [[backendInstalled()]], installer_uninstall: [reject("not_installed")] });
    await useProductsStore.getState().load();
    await useProductsStore.getState().uninstall("brivel");
    expect(useProductsStore.getState()).toMatchObject({
      uninstalling: [],
      installations: [toInstallationOf()],
      actionError: "Orvane Hub did not find an installation of this product that it can remove.",
    });
    expect(useAuthStore.getState().status).toBe("signedIn");
    expect(lines()).toEqual([]);
  });
});

describe("a session refused during an action", () => {
  const refused = () => new ServiceError("Your session has ended. Please sign in again.", { code: "unauthorized" });

  // Install, Update and Reinstall all run the products store's install; Retry the tasks store's.
  it.each<[string, (shell: ReturnType<typeof fakeShell>) => Promise<void>]>([
    ["Install", () => useProductsStore.getState().install("brivel")],
    [
      "Retry",
      async (shell) => {
        shell.answer("installer_tasks", [backendTask({ id: "old", status: "failed", error: "network" })]);
        await useTasksStore.getState().load();
        await useTasksStore.getState().retry("old");
      },
    ],
  ])("%s ends the sign-in with the expiry notice instead of an action error", async (_name, act) => {
    window.location.hash = "#/products";
    const { shell, authorize } = wire();
    await useProductsStore.getState().load();
    authorize.mockRejectedValue(refused());
    await act(shell);
    expect(useAuthStore.getState()).toMatchObject({
      status: "signedOut",
      account: null,
      notice: "Your session has expired. Please sign in again.",
    });
    expect(window.location.hash).toBe("#/");
    expect(useProductsStore.getState().actionError).toBeNull();
    expect(useTasksStore.getState().actionError).toBeNull();
    expect(shell.count("installer_start")).toBe(0);
  });

  it("any other server failure of an install stays an action error and keeps the sign-in", async () => {
    const { authorize } = wire();
    await useProductsStore.getState().load();
    authorize.mockRejectedValue(new ServiceError("This account cannot download yet.", { code: "forbidden" }));
    await useProductsStore.getState().install("brivel");
    expect(useProductsStore.getState().actionError).toBe("This account cannot download yet.");
    expect(useAuthStore.getState().status).toBe("signedIn");
  });
});

describe("answers that settle after a sign-out", () => {
  it.each<[string, (shell: ReturnType<typeof fakeShell>, gate: Promise<unknown>) => Promise<void>]>([
    [
      "a tasks load",
      (shell, gate) => {
        shell.answer("installer_tasks", () => gate.then(() => [backendTask()]));
        return useTasksStore.getState().load();
      },
    ],
    [
      "a products load",
      (shell, gate) => {
        shell.answer("installer_list", () => gate.then(() => [backendInstalled()]));
        return useProductsStore.getState().load();
      },
    ],
    [
      "a failing cancel",
      (shell, gate) => {
        shell.answer("installer_cancel", () => gate.then(() => Promise.reject("busy")));
        return useTasksStore.getState().cancel("a");
      },
    ],
    [
      "a failing install",
      async (shell, gate) => {
        useProductsStore.setState({ products: [product()] });
        shell.answer("installer_start", () => gate.then(() => Promise.reject("busy")));
        return useProductsStore.getState().install("brivel");
      },
    ],
    [
      "an uninstall",
      async (shell, gate) => {
        useProductsStore.setState({ products: [product()] });
        shell.answer("installer_uninstall", () => gate);
        shell.answer("installer_list", [backendInstalled()]);
        return useProductsStore.getState().uninstall("brivel");
      },
    ],
  ])("%s leaves the reset stores at their start values", async (_name, start) => {
    const { shell } = wire();
    const gate = deferred<null>();
    const running = start(shell, gate.promise);
    resetStores();
    gate.resolve(null);
    await running;
    expect(useTasksStore.getState()).toMatchObject({ status: "idle", tasks: [], actionError: null, error: null });
    expect(useProductsStore.getState()).toMatchObject({
      status: "idle",
      products: [],
      installations: [],
      uninstalling: [],
      actionError: null,
    });
    expect(useAccountStore.getState().activity).toEqual([]);
  });
});

function toInstallationOf() {
  return {
    productId: "brivel",
    version: "1.2.0",
    platform: "windows",
    installedAt: "2023-11-14T22:15:00.000Z",
    locations: backendInstalled().locations,
  };
}
