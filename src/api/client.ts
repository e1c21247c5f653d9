import { ServiceError, NETWORK_MESSAGE, UNREADABLE_MESSAGE, errorFromResponse } from "./errors";
import type { TokenPair } from "./types";

export type HttpMethod = "GET" | "POST" | "PUT" | "DELETE";
/** A body, or a function that makes it anew for every send (a resend after a
 * renewal must carry what is held then, not what was held before). */
export type RequestBody = unknown | (() => unknown);
export type Persist = (refreshToken: string | null) => Promise<void> | void;

function bodyOf(body: RequestBody): unknown {
  return typeof body === "function" ? (body as () => unknown)() : body;
}

function isTokenPair(value: unknown): value is TokenPair {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.accessToken === "string" && typeof v.refreshToken === "string";
}

export function tokensOf(answer: unknown): TokenPair {
  const tokens = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>).tokens : undefined;
  if (!isTokenPair(tokens)) throw new ServiceError(UNREADABLE_MESSAGE, { code: "unknown" });
  return { accessToken: tokens.accessToken, refreshToken: tokens.refreshToken };
}

export class ApiClient {
  private tokens: TokenPair | null = null;
  private refreshing: Promise<boolean> | null = null;
  // Counts sessions: a sign-in, a resume and a clear start a new one, a
  // renewal keeps it. Work that started under one session must not change
  // the tokens of the next.
  private epoch = 0;
  readonly base: string;
  private readonly persist: Persist;

  constructor(serverOrigin: string, persist: Persist = () => {}) {
    this.base = serverOrigin.replace(/\/+$/, "") + "/api/v1/";
    this.persist = persist;
  }

  get session(): number {
    return this.epoch;
  }

  async setTokens(pair: TokenPair | null): Promise<void> {
    this.epoch += 1;
    await this.store(pair);
  }

  /** Clears the tokens only while the session that `epoch` names is still held. */
  async clearSession(epoch: number): Promise<void> {
    if (this.epoch === epoch) await this.setTokens(null);
  }

  private async store(pair: TokenPair | null): Promise<void> {
    this.tokens = pair;
    try {
      await this.persist(pair ? pair.refreshToken : null);
    } catch {
      // The pair in memory stands; a store that refuses it simply keeps nothing.
    }
  }

  refreshToken(): string | null {
    return this.tokens ? this.tokens.refreshToken : null;
  }

  resume(storedRefreshToken: string): Promise<boolean> {
    this.epoch += 1;
    this.tokens = { accessToken: "", refreshToken: storedRefreshToken };
    return this.renew();
  }

  async send(method: HttpMethod, path: string, body: unknown, auth: boolean): Promise<Response> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (auth && this.tokens && this.tokens.accessToken !== "") {
      headers.Authorization = `Bearer ${this.tokens.accessToken}`;
    }
    try {
      return await fetch(this.base + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
      });
    } catch {
      throw new ServiceError(NETWORK_MESSAGE, { code: "network" });
    }
  }

  async read<T = unknown>(response: Response): Promise<T> {
    if (response.status === 204) return undefined as T;
    let parsed: unknown = null;
    try {
      const text = await response.text();
      parsed = text === "" ? null : JSON.parse(text);
    } catch {
      parsed = null;
    }
    if (response.status < 200 || response.status > 299) {
      throw errorFromResponse(response.status, parsed, response.headers.get("Retry-After"));
    }
    if (parsed === null) throw new ServiceError(UNREADABLE_MESSAGE, { code: "unknown" });
    return parsed as T;
  }

  async request<T = unknown>(
    method: HttpMethod,
    path: string,
    body?: RequestBody,
    options: { auth?: boolean } = {},
  ): Promise<T> {
    const auth = options.auth ?? true;
    const noted = this.tokens ? this.tokens.accessToken : null;
    const first = await this.send(method, path, bodyOf(body), auth);
    if (first.status === 401 && auth && this.tokens) {
      // Another call may have renewed meanwhile: then only send again.
      if (this.tokens.accessToken !== noted || (await this.renew())) {
        return this.read<T>(await this.send(method, path, bodyOf(body), auth));
      }
    }
    return this.read<T>(first);
  }

  renew(): Promise<boolean> {
    if (this.refreshing) return this.refreshing;
    const running = this.runRenewal().finally(() => {
      if (this.refreshing === running) this.refreshing = null;
    });
    this.refreshing = running;
    return running;
  }

  private async runRenewal(): Promise<boolean> {
    const held = this.tokens;
    if (!held) return false;
    const epoch = this.epoch;
    const response = await this.send("POST", "auth/refresh", { refreshToken: held.refreshToken }, false);
    let pair: TokenPair;
    try {
      pair = tokensOf(await this.read(response));
    } catch (failure) {
      if (response.status === 401 || response.status === 422) {
        if (this.epoch === epoch) await this.setTokens(null);
        return false;
      }
      throw failure;
    }
    // A sign-out or a new sign-in while the renewal ran: its answer belongs
    // to a session that is gone and must not come back.
    if (this.epoch !== epoch) return false;
    await this.store(pair);
    return true;
  }
}
