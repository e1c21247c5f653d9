import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { serverApi } from "../../../src/api/serverApi";
import { backendInstalled, fakeShell, product } from "./installerFixtures";
import { fakeServer, pair } from "./fakeServer";

const UNREADABLE = "The server sent an answer the app could not read.";
const account = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };
const goodAuthorization = {
  productId: "brivel",
  version: "1.2.0",
  platform: "windows",
  sizeBytes: 100,
  sha256: "ab".repeat(32),
  url: "https://server.test/packages/x.orvanepkg",
  manifest: "VP1.k1.p.s",
  expiresAt: "2030-01-01T00:00:00Z",
};

function fakeSession() {
  return { load: vi.fn(async () => null), save: vi.fn(async () => {}), clear: vi.fn(async () => {}) };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("server answers that do not have the record's shape", () => {
  type Op = "products" | "authorize" | "activity";
  const run = (api: ReturnType<typeof serverApi>, op: Op) =>
    op === "products" ? api.product.list() : op === "authorize" ? api.download.authorize("brivel", "1.2.0", "windows") : api.activity.list();
  const activityLine = { id: "a1", at: "2024-01-01T00:00:00Z", kind: "install", message: "Brivel installed" };

  it.each<[string, Op, unknown]>([
    ["a catalogue that is no list", "products", { products: [] }],
    ["a product that is no record", "products", [null]],
    ["a product without an id", "products", [{ ...product(), id: undefined }]],
    ["a product with a blank id", "products", [{ ...product(), id: "  " }]],
    ["a product whose name is a number", "products", [{ ...product(), name: 7 }]],
    ["a product without a latest release", "products", [{ ...product(), latest: undefined }]],
    ["a latest version that is a number", "products", [{ ...product(), latest: { version: 1.3, channel: "stable" } }]],
    ["install targets that are no list", "products", [{ ...product(), installTargets: "VST3" }]],
    ["an install target without its format", "products", [{ ...product(), installTargets: [{ platform: "windows" }] }]],
    ["a platform that is no text", "products", [{ ...product(), platforms: ["windows", 2] }]],
    ["a description that is an object", "products", [{ ...product(), description: { html: "x" } }]],
    ["an authorization without a manifest", "authorize", { ...goodAuthorization, manifest: undefined }],
    ["an authorization whose address is a list", "authorize", { ...goodAuthorization, url: ["https://x"] }],
    ["an authorization with a blank address", "authorize", { ...goodAuthorization, url: "" }],
    ["an authorization that is a list", "authorize", [goodAuthorization]],
    ["activity that is no list", "activity", { entries: [] }],
    ["an activity entry that is no record", "activity", [activityLine, "x"]],
    ["an activity entry without a message", "activity", [{ ...activityLine, message: undefined }]],
    ["an activity entry whose time is a number", "activity", [{ ...activityLine, at: 1700000000 }]],
  ])("%s is refused with a clear error", async (_name, op, body) => {
    fakeServer(() => ({ status: 200, body }));
    const api = serverApi("https://server.test", fakeSession());
    await expect(run(api, op)).rejects.toMatchObject({ name: "ServiceError", code: "unknown", message: UNREADABLE });
  });

  it("reads a product without its shown-only texts as empty ones and keeps the rest", async () => {
    const { category: _c, developer: _d, description: _e, artwork: _a, platforms: _p, installTargets: _t, ...bare } = product();
    fakeServer(() => ({ status: 200, body: [bare] }));
    const [read] = await serverApi("https://server.test", fakeSession()).product.list();
    expect(read).toMatchObject({ id: "brivel", category: "", developer: "", description: "", artwork: "", platforms: [], installTargets: [] });
    expect(read.latest).toEqual(product().latest);
  });
});

describe("a sign-in answer with tokens but an unreadable account", () => {
  it.each<[string, "login" | "register", unknown]>([
    ["account missing", "login", undefined],
    ["account is a text", "login", "Dana"],
    ["account without an email", "login", { ...account, email: undefined }],
    ["account name is a number", "register", { ...account, name: 5 }],
  ])("%s (%s): fails and keeps and saves no token", async (_name, op, badAccount) => {
    const server = fakeServer((call) =>
      call.path === "account" ? { status: 200, body: account } : { status: 200, body: { tokens: pair(1), account: badAccount } },
    );
    const session = fakeSession();
    const api = serverApi("https://server.test", session);
    const signingIn =
      op === "login"
        ? api.auth.login({ email: account.email, password: "pw" })
        : api.auth.register({ name: "Dana", email: account.email, password: "pw" });
    await expect(signingIn).rejects.toMatchObject({ message: UNREADABLE });
    expect(session.save).not.toHaveBeenCalled();
    expect(api.client.refreshToken()).toBeNull();
    // No half session: a following request carries no token.
    await api.auth.getAccount().catch(() => {});
    expect(server.calls.at(-1)!.authorization).toBeNull();
  });

  it("leaves the sign-in store signed out with the message and the keyring untouched", async () => {
    const shell = fakeShell();
    fakeServer(() => ({ status: 200, body: { tokens: pair(1), account: { name: "Dana" } } }));
    const { useAuthStore } = await import("../../../src/stores/authStore");
    useAuthStore.setState({ status: "signedOut" });
    await useAuthStore.getState().signIn({ email: account.email, password: "pw" });
    expect(useAuthStore.getState()).toMatchObject({ status: "signedOut", account: null, error: UNREADABLE, pending: false });
    expect(shell.count("session_save")).toBe(0);
  });
});

describe("stores meeting an unreadable answer", () => {
  beforeEach(() => {
    vi.resetModules();
  });

  it("a malformed catalogue is a load error of the products store", async () => {
    fakeShell({ installer_list: [[backendInstalled()]] });
    fakeServer(() => ({ status: 200, body: [{ id: "brivel" }] }));
    const { useProductsStore } = await import("../../../src/stores/productsStore");
    await useProductsStore.getState().load();
    expect(useProductsStore.getState()).toMatchObject({ status: "error", error: UNREADABLE, products: [] });
  });

  it("a malformed authorization is an action error and starts nothing", async () => {
    const shell = fakeShell({ installer_list: [[]] });
    fakeServer((call) =>
      call.path === "products" ? { status: 200, body: [product()] } : { status: 200, body: { ...goodAuthorization, manifest: 12 } },
    );
    const { useProductsStore } = await import("../../../src/stores/productsStore");
    await useProductsStore.getState().load();
    await useProductsStore.getState().install("brivel");
    expect(useProductsStore.getState().actionError).toBe(UNREADABLE);
    expect(shell.count("installer_start")).toBe(0);
  });
});
