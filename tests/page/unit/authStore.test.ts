import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceError as ServiceErrorClass } from "../../../src/api/errors";

// The class of the module graph under test (each test loads a fresh one).
let ServiceError: typeof ServiceErrorClass;

const account = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };
const codeWanted = () => new ServiceError("Enter your two-step code.", { code: "validation", fields: { code: ["Required."] } });
const wrongCode = () => new ServiceError("That code is not right.", { code: "validation", fields: { code: ["Wrong."] } });
const limited = (s: number) => new ServiceError("Too many attempts.", { code: "rate_limited", retryAfterSeconds: s });

// Each test gets fresh modules: the store resumes once per page load.
async function load() {
  vi.resetModules();
  ({ ServiceError } = await import("../../../src/api/errors"));
  const { services } = await import("../../../src/api/services");
  const auth = {
    resumeSession: vi.fn(),
    login: vi.fn(),
    register: vi.fn(),
    logout: vi.fn(async () => {}),
    getAccount: vi.fn(),
  };
  services.auth = auth as unknown as typeof services.auth;
  const store = await import("../../../src/stores/authStore");
  return { auth, ...store };
}

beforeEach(() => {
  window.location.hash = "#/settings";
});
afterEach(() => {
  vi.useRealTimers();
});

describe("resuming", () => {
  it.each<[string, () => Promise<unknown>, string, string | null]>([
    ["an account", async () => account, "signedIn", null],
    ["nothing stored", async () => null, "signedOut", null],
    ["a refusal", async () => Promise.reject(new ServiceError("Session ended.", { code: "unauthorized" })), "signedOut", null],
    [
      "no connection",
      async () => Promise.reject(new ServiceError("Cannot reach the Orvane server.", { code: "network" })),
      "signedOut",
      "Cannot reach the Orvane server.",
    ],
    ["a failure that is no service error", async () => Promise.reject(new Error("x")), "signedOut", "Something went wrong. Please try again."],
  ])("%s", async (_name, answer, status, notice) => {
    const { auth, useAuthStore } = await load();
    auth.resumeSession.mockImplementation(answer);
    await Promise.all([useAuthStore.getState().resume(), useAuthStore.getState().resume()]);
    expect(auth.resumeSession).toHaveBeenCalledTimes(1);
    expect(useAuthStore.getState()).toMatchObject({ status, notice, account: status === "signedIn" ? account : null });
  });
});

describe("signing in", () => {
  it("asks for a code without an error, then shows the server's message for a wrong one", async () => {
    const { auth, useAuthStore } = await load();
    auth.login.mockRejectedValueOnce(codeWanted()).mockRejectedValueOnce(wrongCode()).mockResolvedValueOnce(account);
    const { signIn } = useAuthStore.getState();

    await signIn({ email: "dana@orvane.test", password: "pw" });
    expect(useAuthStore.getState()).toMatchObject({ needsCode: true, error: null, pending: false });

    await signIn({ email: "dana@orvane.test", password: "pw", code: "000000" });
    expect(useAuthStore.getState()).toMatchObject({ needsCode: true, error: "That code is not right." });

    await signIn({ email: "dana@orvane.test", password: "pw", code: "123456" });
    expect(useAuthStore.getState()).toMatchObject({ status: "signedIn", needsCode: false, account, error: null });
  });

  it("keeps the code step on other failures and leaves it on resetCodeStep", async () => {
    const { auth, useAuthStore } = await load();
    auth.login
      .mockRejectedValueOnce(codeWanted())
      .mockRejectedValueOnce(new ServiceError("Cannot reach the Orvane server.", { code: "network" }));
    await useAuthStore.getState().signIn({ email: "a@b.cd", password: "pw" });
    await useAuthStore.getState().signIn({ email: "a@b.cd", password: "pw", code: "123456" });
    expect(useAuthStore.getState()).toMatchObject({ needsCode: true, error: "Cannot reach the Orvane server." });
    useAuthStore.getState().resetCodeStep();
    expect(useAuthStore.getState()).toMatchObject({ needsCode: false, error: null });
  });

  it("blocks for the server's delay, replaced by the next failure and cleared by success", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { auth, useAuthStore } = await load();
    auth.login
      .mockRejectedValueOnce(limited(30))
      .mockRejectedValueOnce(new ServiceError("Wrong e-mail address or password.", { code: "invalid_credentials" }))
      .mockRejectedValueOnce(limited(5))
      .mockResolvedValueOnce(account);
    const signIn = () => useAuthStore.getState().signIn({ email: "a@b.cd", password: "pw" });
    await signIn();
    expect(useAuthStore.getState().blockedUntil).toBe(1_030_000);
    await signIn();
    expect(useAuthStore.getState().blockedUntil).toBeNull();
    await signIn();
    expect(useAuthStore.getState().blockedUntil).toBe(1_005_000);
    await signIn();
    expect(useAuthStore.getState().blockedUntil).toBeNull();
  });

  it("creating an account signs in, and a rate limit blocks the same way", async () => {
    vi.useFakeTimers({ now: 2_000_000 });
    const { auth, useAuthStore } = await load();
    auth.register.mockRejectedValueOnce(limited(12)).mockResolvedValueOnce(account);
    const input = { name: "Dana", email: "dana@orvane.test", password: "Brass-Lantern-42" };
    await useAuthStore.getState().register(input);
    expect(useAuthStore.getState()).toMatchObject({ status: "resuming", error: "Too many attempts.", blockedUntil: 2_012_000 });
    await useAuthStore.getState().register(input);
    expect(useAuthStore.getState()).toMatchObject({ status: "signedIn", account, blockedUntil: null });
  });
});

describe("ending a sign-in", () => {
  it("expires once when two stores are refused together", async () => {
    const { auth, useAuthStore, expireOnUnauthorized } = await load();
    useAuthStore.setState({ status: "signedIn", account, blockedUntil: 123 });
    const refused = new ServiceError("Session ended.", { code: "unauthorized" });
    expect([expireOnUnauthorized(refused), expireOnUnauthorized(refused)]).toEqual([true, true]);
    expect(expireOnUnauthorized(new ServiceError("Down.", { code: "unknown" }))).toBe(false);
    expect(auth.logout).toHaveBeenCalledTimes(1);
    expect(useAuthStore.getState()).toMatchObject({
      status: "signedOut",
      account: null,
      notice: "Your session has expired. Please sign in again.",
      blockedUntil: 123,
    });
    expect(window.location.hash).toBe("#/");
  });

  it("does not wait for the logout it starts", async () => {
    const { auth, useAuthStore } = await load();
    auth.logout.mockImplementation(() => new Promise(() => {}));
    useAuthStore.setState({ status: "signedIn", account });
    useAuthStore.getState().expire();
    expect(useAuthStore.getState().status).toBe("signedOut");
  });

  it("signs out even when the server cannot be reached", async () => {
    const { auth, useAuthStore } = await load();
    auth.logout.mockRejectedValue(new ServiceError("Cannot reach the Orvane server.", { code: "network" }));
    useAuthStore.setState({ status: "signedIn", account, needsCode: true, error: "x", blockedUntil: 5 });
    await useAuthStore.getState().signOut();
    expect(useAuthStore.getState()).toMatchObject({
      status: "signedOut",
      account: null,
      pending: false,
      error: null,
      notice: null,
      blockedUntil: null,
      needsCode: false,
    });
    expect(window.location.hash).toBe("#/");
  });
});
