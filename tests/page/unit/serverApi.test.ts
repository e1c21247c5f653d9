import { afterEach, describe, expect, it, vi } from "vitest";
import { serverApi, toAccount } from "../../../src/api/serverApi";
import { ServiceError } from "../../../src/api/errors";
import { deferred, fakeServer, pair, type Answer, type Handler } from "./fakeServer";

afterEach(() => vi.unstubAllGlobals());

const account = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };

function fakeSession(stored: string | null | "reject") {
  const log: string[] = [];
  return {
    log,
    load: vi.fn(async () => {
      if (stored === "reject") throw "secure_storage_unavailable";
      return stored;
    }),
    save: vi.fn(async (token: string) => {
      log.push(`save ${token}`);
    }),
    clear: vi.fn(async () => {
      log.push("clear");
    }),
  };
}

describe("resuming the stored session", () => {
  // refresh answers in order, account answers in order
  type Case = [string, string | null | "reject", Array<Answer | "network">, Array<Answer | "network">, unknown, string[]];
  it.each<Case>([
    ["session_load rejects", "reject", [], [], null, []],
    ["nothing stored", null, [], [], null, []],
    ["refresh refused with 401", "ovrt_old", [{ status: 401 }], [], null, ["clear"]],
    ["refresh refused with 422", "ovrt_old", [{ status: 422 }], [], null, ["clear"]],
    ["refresh and account read succeed", "ovrt_old", [{ status: 200, body: { tokens: pair(2) } }], [{ status: 200, body: account }], account, ["save ovrt_rt2"]],
    [
      "account read answers 401 and the second renewal is refused",
      "ovrt_old",
      [{ status: 200, body: { tokens: pair(2) } }, { status: 401 }],
      [{ status: 401 }],
      "unauthorized",
      ["save ovrt_rt2", "clear"],
    ],
    ["no connection during refresh", "ovrt_old", ["network"], [], "network", []],
    ["no connection during the account read", "ovrt_old", [{ status: 200, body: { tokens: pair(2) } }], ["network"], "network", ["save ovrt_rt2"]],
    ["server error during refresh", "ovrt_old", [{ status: 503, body: { code: "unknown", message: "Maintenance." } }], [], "Maintenance.", []],
  ])("%s", async (_name, stored, refreshAnswers, accountAnswers, want, storeCalls) => {
    fakeServer((call) => (call.path === "auth/refresh" ? refreshAnswers.shift()! : accountAnswers.shift()!));
    const session = fakeSession(stored);
    const api = serverApi("https://server.test", session);
    let outcome: unknown;
    try {
      outcome = await api.auth.resumeSession();
    } catch (e) {
      const err = e as ServiceError;
      outcome = err.code === "unknown" ? err.message : err.code;
    }
    expect(outcome).toEqual(want);
    expect(session.log).toEqual(storeCalls);
  });
});

function signedIn(handler: Handler) {
  const server = fakeServer((call) =>
    call.path === "auth/login" ? { status: 200, body: { tokens: pair(1), account } } : handler(call),
  );
  const session = fakeSession(null);
  const api = serverApi("https://server.test", session);
  return { server, session, api, ready: api.auth.login({ email: account.email, password: "pw" }) };
}

describe("signing out", () => {
  it("sends the refresh token held after a renewal, not the one it started with", async () => {
    const { server, api, ready } = signedIn((call) => {
      if (call.path === "auth/refresh") return { status: 200, body: { tokens: pair(2) } };
      return call.authorization === "Bearer at2" ? { status: 204 } : { status: 401 };
    });
    await ready;
    await api.auth.logout();
    const logouts = server.calls.filter((c) => c.path === "auth/logout").map((c) => c.body);
    expect(logouts).toEqual([{ refreshToken: "ovrt_rt1" }, { refreshToken: "ovrt_rt2" }]);
    expect(api.client.refreshToken()).toBeNull();
  });

  it("clears only the session it began with, even when it settles after a new sign-in", async () => {
    const logoutAnswer = deferred<Answer>();
    let logins = 0;
    fakeServer((call) => {
      if (call.path === "auth/login") {
        logins += 1;
        return { status: 200, body: { tokens: pair(logins), account } };
      }
      return logoutAnswer.promise;
    });
    const session = fakeSession(null);
    const api = serverApi("https://server.test", session);
    await api.auth.login({ email: account.email, password: "pw" });
    const leaving = api.auth.logout();
    await api.auth.login({ email: account.email, password: "pw" });
    logoutAnswer.resolve({ status: 500 });
    await expect(leaving).rejects.toBeInstanceOf(ServiceError);
    expect(api.client.refreshToken()).toBe("ovrt_rt2");
    expect(session.clear).not.toHaveBeenCalled();
  });

  it("clears the tokens when the server cannot be reached, and passes the failure on", async () => {
    const { session, api, ready } = signedIn(() => "network");
    await ready;
    await expect(api.auth.logout()).rejects.toMatchObject({ code: "network" });
    expect(api.client.refreshToken()).toBeNull();
    expect(session.clear).toHaveBeenCalledTimes(1);
  });

  it("does not bring a session back when a renewal settles after it ended", async () => {
    const refresh = deferred<Answer>();
    const { session, api, ready } = signedIn((call) => (call.path === "auth/refresh" ? refresh.promise : { status: 401 }));
    await ready;
    const read = api.auth.getAccount();
    await vi.waitFor(() => expect(vi.mocked(fetch).mock.calls.length).toBe(3));
    await api.client.setTokens(null);
    refresh.resolve({ status: 200, body: { tokens: pair(9) } });
    await expect(read).rejects.toMatchObject({ code: "unauthorized" });
    expect(api.client.refreshToken()).toBeNull();
    expect(session.save.mock.calls.map(([t]) => t)).toEqual(["ovrt_rt1"]);
  });
});

describe("answers", () => {
  it.each([
    [undefined, true],
    [true, true],
    [false, false],
    ["false", true],
    [0, true],
  ])("emailVerified %j reads as %s", (value, want) => {
    expect(toAccount({ ...account, emailVerified: value, extra: 1 })).toEqual({ ...account, emailVerified: want });
  });

  it("keeps the server's activity order and folds unknown kinds into one", async () => {
    const { api, ready } = signedIn(() => ({
      status: 200,
      body: [
        { id: "a", at: "2024-01-02T00:00:00Z", kind: "sign_in", message: "<b>hi</b>" },
        { id: "b", at: "2024-01-01T00:00:00Z", kind: "install", message: "Brivel installed" },
      ],
    }));
    await ready;
    const list = await api.activity.list();
    expect(list.map((e) => [e.id, e.kind, e.message])).toEqual([
      ["a", "other", "<b>hi</b>"],
      ["b", "install", "Brivel installed"],
    ]);
  });

  it("sends the two-step fields only when given", async () => {
    const { server, api, ready } = signedIn(() => ({ status: 200, body: {} }));
    await ready;
    fakeServer((call) => ({ status: 200, body: { tokens: pair(3), account } }));
    await api.auth.login({ email: "a@b.cd", password: "pw", code: "123456" });
    await api.auth.login({ email: "a@b.cd", password: "pw", recoveryCode: "abcd-efgh" });
    const bodies = vi.mocked(fetch).mock.calls.map(([, init]) => JSON.parse((init as RequestInit).body as string));
    expect(bodies).toEqual([
      { email: "a@b.cd", password: "pw", code: "123456" },
      { email: "a@b.cd", password: "pw", recoveryCode: "abcd-efgh" },
    ]);
    expect(server.calls[0].body).toEqual({ email: account.email, password: "pw" });
  });
});
