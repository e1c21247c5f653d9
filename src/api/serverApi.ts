import { ApiClient, tokensOf } from "./client";
import { nativeSession, type SessionStore } from "./nativeSession";
import { ServiceError, UNREADABLE_MESSAGE } from "./errors";
import type { Account, ActivityEntry, ActivityKind, DownloadAuthorization, Product } from "./types";

export function toAccount(value: unknown): Account {
  if (typeof value !== "object" || value === null) throw new ServiceError(UNREADABLE_MESSAGE);
  const v = value as Record<string, unknown>;
  return {
    name: String(v.name ?? ""),
    email: String(v.email ?? ""),
    memberSince: String(v.memberSince ?? ""),
    emailVerified: v.emailVerified !== false,
  };
}

const knownKinds: readonly string[] = ["install", "uninstall", "download"];

function toActivityEntry(value: unknown): ActivityEntry {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const kind = typeof v.kind === "string" && knownKinds.includes(v.kind) ? (v.kind as ActivityKind) : "other";
  return { ...(v as object), kind } as ActivityEntry;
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

  async function signedIn(answer: unknown): Promise<Account> {
    await client.setTokens(tokensOf(answer));
    return toAccount((answer as Record<string, unknown>).account);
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
      return toAccount(await client.request("GET", "account"));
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
      return toAccount(await client.request("GET", "account"));
    },
  };

  const activity = {
    async list(): Promise<ActivityEntry[]> {
      const answer = await client.request<unknown>("GET", "activity");
      if (!Array.isArray(answer)) throw new ServiceError(UNREADABLE_MESSAGE);
      return answer.map(toActivityEntry);
    },
  };

  const product = {
    list(): Promise<Product[]> {
      return client.request<Product[]>("GET", "products", undefined, { auth: false });
    },
  };

  const download = {
    authorize(productId: string, version: string, platform: string): Promise<DownloadAuthorization> {
      return client.request<DownloadAuthorization>("POST", "downloads/authorize", { productId, version, platform });
    },
  };

  return { client, auth, activity, product, download };
}

export type ServerApi = ReturnType<typeof serverApi>;
