import { beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceError } from "../../../src/api/errors";
import { services } from "../../../src/api/services";
import { useAccountStore } from "../../../src/stores/accountStore";
import { useAuthStore } from "../../../src/stores/authStore";
import { loadIdleStores, resetStores } from "../../../src/stores/lifecycle";
import { deferred } from "./fakeServer";

const dana = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };
const sam = { ...dana, name: "Sam", email: "sam@orvane.test" };
const refused = () => new ServiceError("Session ended.", { code: "unauthorized" });

const auth = { getAccount: vi.fn(), logout: vi.fn(async () => {}) };
const activity = { list: vi.fn(async () => [] as unknown[]) };

beforeEach(() => {
  vi.clearAllMocks();
  services.auth = { ...services.auth, ...auth } as typeof services.auth;
  services.activity = activity as unknown as typeof services.activity;
  resetStores();
  useAuthStore.setState({ status: "signedIn", account: dana, notice: null });
});

describe("a load that settles after a reset", () => {
  it("does not write the previous account's data into the fresh store", async () => {
    const answer = deferred<typeof dana>();
    auth.getAccount.mockReturnValueOnce(answer.promise);
    const loading = useAccountStore.getState().load();
    resetStores();
    answer.resolve(dana);
    await loading;
    expect(useAccountStore.getState()).toMatchObject({ status: "idle", account: null, activity: [] });
  });

  it("does not end the next sign-in with its refusal", async () => {
    let reject!: (e: unknown) => void;
    auth.getAccount.mockReturnValueOnce(new Promise((_, r) => (reject = r)));
    const loading = useAccountStore.getState().load();
    resetStores();
    useAuthStore.setState({ status: "signedIn", account: sam });
    reject(refused());
    await loading;
    expect(useAuthStore.getState()).toMatchObject({ status: "signedIn", account: sam, notice: null });
    expect(auth.logout).not.toHaveBeenCalled();
  });

  it("does not let an older load overwrite a newer one", async () => {
    const older = deferred<typeof dana>();
    auth.getAccount.mockReturnValueOnce(older.promise).mockResolvedValueOnce(sam);
    const first = useAccountStore.getState().load();
    await useAccountStore.getState().load();
    older.resolve(dana);
    await first;
    expect(useAccountStore.getState().account).toEqual(sam);
  });

  it("drops a re-check that settles after a reset", async () => {
    const answer = deferred<typeof dana>();
    auth.getAccount.mockReturnValueOnce(answer.promise);
    const checking = useAccountStore.getState().refreshAccount();
    resetStores();
    answer.resolve({ ...dana, emailVerified: false });
    await checking;
    expect(useAccountStore.getState().account).toBeNull();
  });
});

describe("load failures", () => {
  it.each<[string, () => unknown, object, object]>([
    ["unauthorized ends the sign-in and records nothing", refused, { status: "loading", error: null }, { status: "signedOut" }],
    [
      "other failures become the store's error",
      () => new ServiceError("Down for maintenance.", { code: "unknown" }),
      { status: "error", error: "Down for maintenance." },
      { status: "signedIn" },
    ],
  ])("%s", async (_name, failure, store, signIn) => {
    auth.getAccount.mockRejectedValueOnce(failure());
    await useAccountStore.getState().load();
    expect(useAccountStore.getState()).toMatchObject(store);
    expect(useAuthStore.getState()).toMatchObject(signIn);
  });
});

describe("store life cycle", () => {
  it("loads only idle stores and puts them back whole on reset", async () => {
    auth.getAccount.mockResolvedValue(dana);
    loadIdleStores();
    loadIdleStores();
    await vi.waitFor(() => expect(useAccountStore.getState().status).toBe("ready"));
    expect(auth.getAccount).toHaveBeenCalledTimes(1);
    useAccountStore.getState().record("install", "Brivel 1.2.0 installed");
    resetStores();
    expect(useAccountStore.getState()).toMatchObject({ status: "idle", error: null, account: null, activity: [] });
  });

  it("numbers the page's own activity lines across resets", () => {
    useAccountStore.getState().record("install", "a");
    const firstId = useAccountStore.getState().activity[0].id;
    resetStores();
    useAccountStore.getState().record("uninstall", "b");
    const [line] = useAccountStore.getState().activity;
    expect(firstId).toMatch(/^local_\d+$/);
    expect(line).toMatchObject({ kind: "uninstall", message: "b" });
    expect(Number(line.id.slice(6))).toBe(Number(firstId.slice(6)) + 1);
  });
});
