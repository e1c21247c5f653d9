import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "../../../src/api/client";
import { ServiceError } from "../../../src/api/errors";
import { deferred, fakeServer, pair, type Answer } from "./fakeServer";

const ORIGIN = "https://server.test";

afterEach(() => vi.unstubAllGlobals());

async function signedInClient() {
  const persist = vi.fn();
  const client = new ApiClient(ORIGIN, persist);
  await client.setTokens(pair(1));
  persist.mockClear();
  return { client, persist };
}

async function failure(promise: Promise<unknown>): Promise<ServiceError> {
  try {
    await promise;
  } catch (e) {
    return e as ServiceError;
  }
  throw new Error("expected a failure");
}

describe("renewal after a 401", () => {
  it.each<[string, Answer | "network", { ok: boolean; code?: string; refreshAfter: string | null; persisted: unknown[][] }]>([
    ["renewed", { status: 200, body: { tokens: pair(2) } }, { ok: true, refreshAfter: "ovrt_rt2", persisted: [["ovrt_rt2"]] }],
    ["refused with 401", { status: 401, body: { code: "unauthorized" } }, { ok: false, code: "unauthorized", refreshAfter: null, persisted: [[null]] }],
    ["refused with 422", { status: 422, body: { code: "validation" } }, { ok: false, code: "unauthorized", refreshAfter: null, persisted: [[null]] }],
    ["server error", { status: 500, body: { code: "unknown", message: "Down." } }, { ok: false, code: "unknown", refreshAfter: "ovrt_rt1", persisted: [] }],
    ["no connection", "network", { ok: false, code: "network", refreshAfter: "ovrt_rt1", persisted: [] }],
  ])("refresh %s", async (_name, refreshAnswer, want) => {
    const server = fakeServer((call) => {
      if (call.path === "auth/refresh") return refreshAnswer;
      return call.authorization === "Bearer at2" ? { status: 200, body: { ok: true } } : { status: 401, body: {} };
    });
    const { client, persist } = await signedInClient();
    const result = client.request("GET", "account");
    if (want.ok) {
      await expect(result).resolves.toEqual({ ok: true });
      expect(server.calls.map((c) => c.authorization)).toEqual(["Bearer at1", null, "Bearer at2"]);
    } else {
      expect((await failure(result)).code).toBe(want.code);
    }
    expect(server.calls.find((c) => c.path === "auth/refresh")?.body).toEqual({ refreshToken: "ovrt_rt1" });
    expect(client.refreshToken()).toBe(want.refreshAfter);
    expect(persist.mock.calls).toEqual(want.persisted);
  });

  it("shares one refresh between two requests that meet a 401 together", async () => {
    const server = fakeServer((call) => {
      if (call.path === "auth/refresh") return { status: 200, body: { tokens: pair(2) } };
      return call.authorization === "Bearer at2" ? { status: 200, body: { path: call.path } } : { status: 401 };
    });
    const { client } = await signedInClient();
    const [a, b] = await Promise.all([client.request("GET", "account"), client.request("GET", "activity")]);
    expect([a, b]).toEqual([{ path: "account" }, { path: "activity" }]);
    expect(server.count("auth/refresh")).toBe(1);
    expect(server.count("account")).toBe(2);
    expect(server.count("activity")).toBe(2);
  });

  it("sends again without renewing when another call renewed meanwhile", async () => {
    const late = deferred<Answer>();
    const server = fakeServer((call) => {
      if (call.path === "auth/refresh") return { status: 200, body: { tokens: pair(2) } };
      if (call.authorization === "Bearer at2") return { status: 200, body: { path: call.path } };
      return call.path === "activity" ? late.promise : { status: 401 };
    });
    const { client } = await signedInClient();
    const slow = client.request("GET", "activity");
    await client.request("GET", "account");
    late.resolve({ status: 401 });
    await expect(slow).resolves.toEqual({ path: "activity" });
    expect(server.count("auth/refresh")).toBe(1);
  });

  it("does not renew again when the repeated request meets a 401", async () => {
    const server = fakeServer((call) =>
      call.path === "auth/refresh" ? { status: 200, body: { tokens: pair(2) } } : { status: 401 },
    );
    const { client } = await signedInClient();
    expect((await failure(client.request("GET", "account"))).code).toBe("unauthorized");
    expect(server.count("auth/refresh")).toBe(1);
    expect(server.count("account")).toBe(2);
  });

  it("never renews for a request sent without the access token", async () => {
    const server = fakeServer(() => ({
      status: 401,
      body: { code: "invalid_credentials", message: "Wrong e-mail address or password." },
    }));
    const { client } = await signedInClient();
    const e = await failure(client.request("POST", "auth/login", { email: "a@b.cd", password: "x" }, { auth: false }));
    expect([e.code, e.message]).toEqual(["invalid_credentials", "Wrong e-mail address or password."]);
    expect(server.calls.map((c) => [c.path, c.authorization])).toEqual([["auth/login", null]]);
  });
});

describe("reading answers", () => {
  it.each<[string, Answer, unknown]>([
    ["204", { status: 204 }, undefined],
    ["a JSON value", { status: 200, body: [1, 2] }, [1, 2]],
    ["an empty body", { status: 200, raw: "" }, "unreadable"],
    ["JSON null", { status: 200, raw: "null" }, "unreadable"],
    ["text that is not JSON", { status: 200, raw: "<html>" }, "unreadable"],
    ["an error status with an HTML body", { status: 502, raw: "<html>" }, "generic"],
  ])("%s", async (_name, answer, want) => {
    fakeServer(() => answer);
    const client = new ApiClient(ORIGIN);
    const result = client.request("GET", "products", undefined, { auth: false });
    if (want === "unreadable" || want === "generic") {
      const e = await failure(result);
      expect(e.code).toBe("unknown");
      expect(e.message).toBe(
        want === "unreadable"
          ? "The server sent an answer the app could not read."
          : "Something went wrong. Please try again.",
      );
    } else {
      await expect(result).resolves.toEqual(want);
    }
  });

  it("turns a failed fetch into a network error", async () => {
    fakeServer(() => "network");
    const e = await failure(new ApiClient(ORIGIN).request("GET", "products"));
    expect([e.code, e.message]).toEqual(["network", "Cannot reach the Orvane server. Check your connection and try again."]);
  });

  it("puts requests under /api/v1/ whatever trailing slashes the origin has", async () => {
    fakeServer(() => ({ status: 200, body: {} }));
    await new ApiClient("https://server.test///").request("GET", "account");
    expect(vi.mocked(fetch).mock.calls[0][0]).toBe("https://server.test/api/v1/account");
  });

  it("sends JSON headers, the bearer token only when asked, and no cache", async () => {
    fakeServer(() => ({ status: 200, body: {} }));
    const { client } = await signedInClient();
    await client.request("POST", "downloads/authorize", { productId: "brivel" });
    await client.request("GET", "products", undefined, { auth: false });
    const [[, first], [, second]] = vi.mocked(fetch).mock.calls as unknown as [string, RequestInit][];
    expect(first.headers).toEqual({
      Accept: "application/json",
      "Content-Type": "application/json",
      Authorization: "Bearer at1",
    });
    expect(first.cache).toBe("no-store");
    expect(second.headers).toEqual({ Accept: "application/json" });
  });
});
