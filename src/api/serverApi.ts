import { ApiClient, tokensOf } from "./client";
import { nativeSession, type SessionStore } from "./nativeSession";
import { checked, list, record, toAccount as readAccount, toActivityEntry, toDownloadAuthorization, toProducts } from "./shapes";
import type { Account, ActivityEntry, DownloadAuthorization, Product } from "./types";

/** The account of an answer; an unreadable one fails as a service error. */
export function toAccount(value: unknown): Account {
  return checked(() => readAccount(value));
}

export interface LoginInput {
  email: string;
  password: string;
  code?: string;
  recoveryCode?: string;
}

export interface RegisterInput {
  name: string;
  email: string;
  password: string;
}

export function serverApi(serverOrigin: string, session: SessionStore = nativeSession) {
  const client = new ApiClient(serverOrigin, (refreshToken) =>
    refreshToken === null ? session.clear() : session.save(refreshToken),
  );

  // The whole answer is read before anything is kept: tokens with an
  // unreadable account must not leave a half signed-in session stored.
  async function signedIn(answer: unknown): Promise<Account> {
    const tokens = tokensOf(answer);
    const account = checked(() => readAccount(record(answer).account));
    await client.setTokens(tokens);
    return account;
  }

  const auth = {
    async register(input: RegisterInput): Promise<Account> {
      const { name, email, password } = input;
      return signedIn(await client.request("POST", "auth/register", { name, email, password }, { auth: false }));
    },

    async login(input: LoginInput): Promise<Account> {
      const body: Record<string, string> = { email: input.email, password: input.password };
      if (input.code !== undefined) body.code = input.code;
      if (input.recoveryCode !== undefined) body.recoveryCode = input.recoveryCode;
      return signedIn(await client.request("POST", "auth/login", body, { auth: false }));
    },

    async resumeSession(): Promise<Account | null> {
      let stored: string | null;
      try {
        stored = await session.load();
      } catch {
        return null;
      }
      if (stored === null) return null;
      if (!(await client.resume(stored))) return null;
      const answer = await client.request("GET", "account");
      return toAccount(answer);
    },

    async logout(): Promise<void> {
      const epoch = client.session;
      const startedWith = client.refreshToken();
      let failure: unknown = null;
      if (startedWith !== null) {
        try {
          // Made at each send: a renewal on the way rotates the refresh token.
          await client.request("POST", "auth/logout", () => ({
            refreshToken: client.session === epoch ? (client.refreshToken() ?? startedWith) : startedWith,
          }));
        } catch (e) {
          failure = e;
        }
      }
      // Only the session this logout began with is cleared: a sign-in that
      // happened while it ran keeps its tokens.
      await client.clearSession(epoch);
      if (failure !== null) throw failure;
    },

    async getAccount(): Promise<Account> {
      const answer = await client.request("GET", "account");
      return toAccount(answer);
    },
  };

  const activity = {
    async list(): Promise<ActivityEntry[]> {
      const answer = await client.request<unknown>("GET", "activity");
      return checked(() => list(answer).map(toActivityEntry));
    },
  };

  const product = {
    async list(): Promise<Product[]> {
      const answer = await client.request<unknown>("GET", "products", undefined, { auth: false });
      return checked(() => toProducts(answer));
    },
  };

  const download = {
    async authorize(productId: string, version: string, platform: string): Promise<DownloadAuthorization> {
      const answer = await client.request<unknown>("POST", "downloads/authorize", { productId, version, platform });
      return checked(() => toDownloadAuthorization(answer));
    },
  };

  return { client, auth, activity, product, download };
}

export type ServerApi = ReturnType<typeof serverApi>;
