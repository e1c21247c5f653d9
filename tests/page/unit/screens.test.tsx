import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { MemoryRouter } from "react-router";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivityEntry, InstallTask } from "../../../src/api/types";
import { embeddedArtwork, ProductArtwork } from "../../../src/components/ProductArtwork";
import { DownloadsPage } from "../../../src/features/downloads/DownloadsPage";
import { TaskCard } from "../../../src/features/downloads/TaskCard";
import { OverviewPage } from "../../../src/features/overview/OverviewPage";
import { ProductCard } from "../../../src/features/products/ProductCard";
import { ProductsPage } from "../../../src/features/products/ProductsPage";
import { SettingsPage } from "../../../src/features/settings/SettingsPage";
import { accountStart, useAccountStore } from "../../../src/stores/accountStore";
import { productsStart, useProductsStore } from "../../../src/stores/productsStore";
import { useSettingsStore } from "../../../src/stores/settingsStore";
import { tasksStart, useTasksStore } from "../../../src/stores/tasksStore";
import { installation, product, task } from "./fixtures";

// Counts the card body's renders through its picture, which only the body draws.
const artworkRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../../src/components/ProductArtwork", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../../src/components/ProductArtwork")>();
  return {
    ...real,
    ProductArtwork: (props: Parameters<typeof real.ProductArtwork>[0]) => {
      artworkRenders.count += 1;
      return real.ProductArtwork(props);
    },
  };
});

beforeAll(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
});

beforeEach(() => {
  useProductsStore.setState({ ...productsStart(), status: "ready", canOpenFolder: true });
  useTasksStore.setState({ ...tasksStart, status: "ready" });
  useAccountStore.setState({ ...accountStart, status: "ready" });
});

function buttons(scope: HTMLElement = document.body): Array<[string, boolean]> {
  return within(scope)
    .queryAllByRole("button")
    .map((b) => [b.textContent ?? "", (b as HTMLButtonElement).disabled]);
}

describe("product card", () => {
  const installedActions: Array<[string, boolean]> = [
    ["Reinstall", false],
    ["Check for updates", false],
    ["Open folder", false],
    ["Uninstall", false],
  ];

  // A running task leaves the installed copy and its buttons in place; those that would start
  // a second task or remove the product wait, and Cancel comes with the task's lines.
  it.each([
    ["not installed: Install only", "1.2.0", [], [], "Not installed", [["Install", false]]],
    [
      "reinstalling: the installed buttons stay, Cancel joins",
      "1.2.0",
      [installation()],
      [task({ receivedBytes: 42, totalBytes: 100 })],
      "Downloading 42%",
      [["Reinstall", true], ["Check for updates", false], ["Open folder", false], ["Uninstall", true], ["Cancel", false]],
    ],
    ["installing: Install waits, Cancel disabled", "1.2.0", [], [task({ status: "installing", installProgress: 0.5 })], "Installing 50%", [["Install", true], ["Cancel", true]]],
    ["installed and current", "1.2.0", [installation()], [], "Installed", installedActions],
    ["update available", "2.0.1", [installation({ version: "2.0" })], [], "Update available", [["Update to 2.0.1", false], ...installedActions]],
  ] as const)("%s", (_name, latest, installs, tasks, badge, actions) => {
    useProductsStore.setState({ installations: [...installs] });
    useTasksStore.setState({ tasks: [...tasks] });
    render(<ProductCard product={product({ version: latest })} />);
    const card = screen.getByRole("article", { name: "Brivel" });
    expect(within(card).getAllByText(badge).length).toBeGreaterThan(0);
    expect(buttons(card)).toEqual(actions);
    expect(within(card).queryByText("Installed version") !== null).toBe(installs.length > 0);
  });

  it("lists this platform's formats only and shows a running download's bar", () => {
    useTasksStore.setState({ tasks: [task({ receivedBytes: 1, totalBytes: 4 })] });
    render(<ProductCard product={product()} />);
    expect(screen.getByText("Formats").nextSibling?.textContent).toBe("VST3");
    expect(screen.getByText("Platforms").nextSibling?.textContent).toBe("Windows, macOS");
    expect(screen.getByRole("progressbar", { name: "Brivel downloading" }).getAttribute("aria-valuenow")).toBe("25");
  });

  it("is drawn again only when a poll changes what it shows", () => {
    const poll = (fields: Partial<InstallTask>) =>
      act(() => useTasksStore.setState({ tasks: [task({ totalBytes: 1000, ...fields })] }));
    poll({ receivedBytes: 420 });
    const renders = vi.fn();
    render(
      <Profiler id="card" onRender={renders}>
        <ProductCard product={product()} />
      </Profiler>,
    );
    const first = renders.mock.calls.length;
    const body = artworkRenders.count;
    poll({ receivedBytes: 424, speedBytesPerSec: 9 });
    expect(renders).toHaveBeenCalledTimes(first);
    poll({ receivedBytes: 431 });
    expect(renders).toHaveBeenCalledTimes(first + 1);
    expect(screen.getAllByText("Downloading 43%")).toHaveLength(2);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("43");
    // A new percent draws the badge, the task's line and the bar, not the rest of the card.
    expect(artworkRenders.count).toBe(body);
    poll({ receivedBytes: 1000, status: "verifying" });
    expect(renders).toHaveBeenCalledTimes(first + 2);
    expect(screen.getAllByText("Verifying")).toHaveLength(2);
    expect(artworkRenders.count).toBe(body + 1);
  });

  it("shows the setup window's text instead of a bar", () => {
    useTasksStore.setState({ tasks: [task({ status: "installing", installerWindow: true })] });
    render(<ProductCard product={product()} />);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(
      screen.getByText("Allow the Windows permission request, then follow the steps in the Brivel installer window."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cancel" }).title).toBe(
      "The installation step cannot be cancelled once it has started.",
    );
  });

  it("tells when it last checked and why the folder cannot open", () => {
    useProductsStore.setState({ installations: [installation()], lastCheckedAt: new Date().toISOString(), canOpenFolder: false });
    render(<ProductCard product={product()} />);
    expect(screen.getByText("Updates").nextSibling?.textContent).toBe("Up to date · checked just now");
    expect(screen.getByRole("button", { name: "Open folder" }).title).toBe("Opening folders needs the desktop app.");
  });

  it("uninstalls through the dialog, which closes when the uninstall has ended", async () => {
    let finish!: () => void;
    const uninstall = vi.fn(
      (id: string) =>
        new Promise<void>((done) => {
          useProductsStore.setState({ uninstalling: [id] });
          finish = () => {
            useProductsStore.setState({ uninstalling: [], installations: [], actionError: "The plugin files are in use." });
            done();
          };
        }),
    );
    useProductsStore.setState({ installations: [installation()], uninstall });
    render(<ProductCard product={product()} />);
    fireEvent.click(screen.getByRole("button", { name: "Uninstall" }));
    const dialog = screen.getByRole("dialog", { name: "Uninstall Brivel?" });
    expect(dialog.textContent).toContain("/usr/local/lib/VST3/Brivel.vst3");

    fireEvent.click(within(dialog).getByRole("button", { name: "Uninstall" }));
    expect(uninstall).toHaveBeenCalledWith("brivel");
    // While it runs the dialog stays, both buttons disabled, its list intact.
    expect(buttons(dialog)).toEqual([
      ["Cancel", true],
      ["Uninstall", true],
    ]);
    expect(dialog.textContent).toContain("/usr/local/lib/VST3/Brivel.vst3");
    await act(async () => finish());
    expect(screen.queryByRole("dialog")).toBeNull();
    // Its Uninstall button went with the installed copy: focus lands on what took its place.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Install" }));
  });

  it("gives focus back to Uninstall when the dialog is cancelled", () => {
    useProductsStore.setState({ installations: [installation()] });
    render(<ProductCard product={product()} />);
    const opener = screen.getByRole("button", { name: "Uninstall" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Uninstall Brivel?" });
    within(dialog).getByRole("button", { name: "Cancel" }).focus();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("download card", () => {
  const bars = (item: HTMLElement) => within(item).queryAllByRole("progressbar").map((b) => b.getAttribute("aria-label"));
  const download = "Brivel download progress";
  const installing = "Brivel installation progress";

  it.each([
    ["queued", task({ status: "queued" }), [["Cancel", false]], []],
    ["downloading", task(), [["Cancel", false]], [download]],
    ["verifying", task({ status: "verifying" }), [["Cancel", false]], [download]],
    ["installing", task({ status: "installing" }), [["Cancel", true]], [download, installing]],
    ["installing in a setup window", task({ status: "installing", installerWindow: true }), [["Cancel", true]], [download]],
    ["completed", task({ status: "completed" }), [["Remove", false]], [download, installing]],
    ["completed by a setup program", task({ status: "completed", installerWindow: true }), [["Remove", false]], [download]],
    ["failed", task({ status: "failed" }), [["Retry", false], ["Remove", false]], [download]],
    ["cancelled", task({ status: "cancelled" }), [["Retry", false], ["Remove", false]], [download]],
  ] as const)("%s", (_name, t, actions, shownBars) => {
    render(<TaskCard task={t as InstallTask} />);
    const item = screen.getByRole("listitem");
    expect(item.dataset.status).toBe(t.status);
    expect(buttons(item)).toEqual(actions);
    expect(bars(item)).toEqual(shownBars);
  });

  it("runs the store's action with the task's id", () => {
    const retry = vi.fn(async () => {});
    const remove = vi.fn(async () => {});
    useTasksStore.setState({ retry, remove });
    render(<TaskCard task={task({ id: "dl_1_7", status: "failed", error: "The download was interrupted." })} />);
    expect(screen.getByText("The download was interrupted.").className).toContain("text-error");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(retry).toHaveBeenCalledWith("dl_1_7");
    expect(remove).toHaveBeenCalledWith("dl_1_7");
  });

  it.each([
    ["no tasks", [], true],
    ["only running tasks", [task()], true],
    ["a finished task", [task(), task({ id: "dl_2", status: "completed" })], false],
  ])("Clear finished with %s", (_name, tasks, disabled) => {
    useTasksStore.setState({ tasks });
    render(
      <MemoryRouter>
        <DownloadsPage />
      </MemoryRouter>,
    );
    expect(screen.getByRole("button", { name: "Clear finished" })).toHaveProperty("disabled", disabled);
  });
});

describe("overview", () => {
  function renderOverview() {
    return render(
      <MemoryRouter>
        <OverviewPage />
      </MemoryRouter>,
    );
  }
  const entries = (n: number): ActivityEntry[] =>
    Array.from({ length: n }, (_, i) => ({ id: `a${i}`, at: "2024-06-15T10:00:00Z", kind: "download", message: `Line ${i}` }));

  it("shows the first six activity lines, the page's own line on top", () => {
    useAccountStore.setState({ activity: entries(7) });
    useAccountStore.getState().record("uninstall", "Brivel uninstalled");
    renderOverview();
    // Each row: icon, message, relative time.
    const lines = screen.getAllByRole("listitem").map((li) => li.children[1].textContent);
    expect(lines).toEqual([
      "Brivel uninstalled",
      "Line 0",
      "Line 1",
      "Line 2",
      "Line 3",
      "Line 4",
    ]);
  });

  it("counts an installed copy the catalogue lacks, without a row or an update", () => {
    useProductsStore.setState({
      products: [product({ version: "2.0.1" })],
      installations: [installation({ version: "2.0" }), installation({ productId: "gone", version: "0.1" })],
    });
    renderOverview();
    expect(screen.getByText("1 update is ready to install.")).toBeTruthy();
    const tiles = within(screen.getByRole("region", { name: "Summary" }));
    expect(tiles.getByText("Installed").previousSibling?.textContent).toBe("2");
    expect(tiles.getByText("Updates available").previousSibling?.textContent).toBe("1");
    const row = screen.getByRole("link", { name: /Brivel/ });
    expect(row.getAttribute("href")).toBe("/products");
    expect(row.textContent).toContain("Reverb · 2.0");
    expect(row.textContent).toContain("Update available");
  });

  it("without an account shows dashes", () => {
    renderOverview();
    const aside = within(screen.getByRole("complementary", { name: "Account" }));
    expect(aside.getByText("—")).toBeTruthy();
    expect(aside.getByText("Member since —")).toBeTruthy();
    expect(screen.getByText("Nothing is installed on this computer yet.")).toBeTruthy();
  });

  it("turns a failed account load into the load error for the whole screen", () => {
    useProductsStore.setState({ products: [product()] });
    useAccountStore.setState({ status: "error", error: "Cannot reach the Orvane server." });
    renderOverview();
    expect(screen.getByRole("alert").textContent).toContain("Cannot reach the Orvane server.");
    expect(screen.queryByText("Your products")).toBeNull();
  });
});

describe("settings", () => {
  it("without the desktop shell shows the fallbacks and stores the update choice", () => {
    localStorage.clear();
    useSettingsStore.setState({ autoUpdate: "notify" });
    render(<SettingsPage />);
    expect(screen.getByText("Download location").closest("div")?.parentElement?.textContent).toContain("Downloads › Orvane Hub (default)");
    expect(screen.getByText("Browser preview (no native shell)")).toBeTruthy();
    expect(screen.queryByText("Platform")).toBeNull();
    expect(screen.getByRole("button", { name: "Change…" })).toHaveProperty("disabled", true);
    expect(screen.getByLabelText(/Tell me, and let me choose/)).toHaveProperty("checked", true);
    expect(screen.getByLabelText(/Light/)).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByLabelText(/Do not check automatically/));
    expect(useSettingsStore.getState().autoUpdate).toBe("off");
    expect(localStorage.getItem("ov.settings")).toBe('{"state":{"autoUpdate":"off"},"version":1}');
  });

  it("inside the desktop shell shows the application's facts", async () => {
    window.__ORVANE__ = {
      desktop: true,
      invoke: vi.fn(async () => ({ name: "Orvane Hub", version: "0.1.0", os: "windows", arch: "x86_64", debug: false, downloadDir: "C:\\Hub\\Downloads" })),
    };
    render(<SettingsPage />);
    expect(await screen.findByText("0.1.0")).toBeTruthy();
    expect(document.body.textContent).toContain("C:\\Hub\\Downloads");
    expect(screen.getByText("windows · x86_64")).toBeTruthy();
  });
});

describe("product artwork", () => {
  const source = (container: HTMLElement) => container.querySelector("img")?.getAttribute("src") ?? "logo";

  it.each([
    ["blank address: the logo", "brivel", "  ", 0, ["logo"]],
    ["the catalogue's address, unchanged", "brivel", "https://server.test/media/brivel.svg?v=2", 0, ["https://server.test/media/brivel.svg?v=2"]],
    ["an address that fails: the page's own copy, then the logo", "brivel", "https://server.test/gone.svg", 2, ["https://server.test/gone.svg", "own", "logo"]],
    ["a product without its own copy: the logo", "lumen", "https://server.test/gone.svg", 1, ["https://server.test/gone.svg", "logo"]],
  ])("%s", (_name, id, artwork, failures, seen) => {
    const { container } = render(<ProductArtwork product={{ id, artwork }} className="h-14 w-14" />);
    const shown = [source(container)];
    for (let i = 0; i < failures; i += 1) {
      fireEvent.error(container.querySelector("img")!);
      shown.push(source(container));
    }
    expect(shown.map((s) => (s === embeddedArtwork.brivel ? "own" : s))).toEqual(seen);
    if (shown.at(-1) === "logo") expect(container.querySelector("svg")).not.toBeNull();
  });
});

describe("a screen's place-holders follow its store", () => {
  const products = (fields: object) => useProductsStore.setState(fields);
  const tasks = (fields: object) => useTasksStore.setState(fields);

  it.each([
    ["products loading", ProductsPage, products, { status: "loading" }, "status", "Loading your products"],
    ["products failed without a message", ProductsPage, products, { status: "error", error: null }, "alert", "Your products could not be loaded."],
    ["no products", ProductsPage, products, { status: "ready", products: [] }, "heading", "No products yet"],
    ["downloads idle", DownloadsPage, tasks, { status: "idle" }, "status", "Loading downloads"],
    ["downloads failed", DownloadsPage, tasks, { status: "error", error: "Cannot reach the Orvane server." }, "alert", "Cannot reach the Orvane server."],
    ["no downloads", DownloadsPage, tasks, { status: "ready", tasks: [] }, "heading", "No downloads yet"],
  ] as const)("%s", (_name, Page, set, fields, role, text) => {
    set(fields);
    render(
      <MemoryRouter>
        <Page />
      </MemoryRouter>,
    );
    const shown = screen.getAllByRole(role).map((e) => `${e.getAttribute("aria-label") ?? ""} ${e.textContent}`);
    expect(shown.some((t) => t.includes(text))).toBe(true);
  });

  it("puts an action's failure above the cards until it is dismissed", () => {
    products({ products: [product()], actionError: "Another installation is already running." });
    render(
      <MemoryRouter>
        <ProductsPage />
      </MemoryRouter>,
    );
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Another installation is already running.");
    expect(alert.compareDocumentPosition(screen.getByRole("article")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
