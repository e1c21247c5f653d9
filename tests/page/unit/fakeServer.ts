import { vi } from "vitest";

export interface Call {
  method: string;
  path: string;
  body: any;
  authorization: string | null;
}

export interface Answer {
  status: number;
  body?: unknown;
  raw?: string;
  headers?: Record<string, string>;
}

export type Handler = (call: Call) => Answer | Promise<Answer> | "network";

/** Stubs fetch with a handler keyed on method and the path under /api/v1/. */
export function fakeServer(handler: Handler) {
  const calls: Call[] = [];
  const fetchStub = vi.fn(async (url: string, init: RequestInit) => {
    const path = url.replace(/^https:\/\/server\.test\/api\/v1\//, "");
    const headers = init.headers as Record<string, string>;
    const call: Call = {
      method: init.method ?? "GET",
      path,
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      authorization: headers.Authorization ?? null,
    };
    calls.push(call);
    const answer = await handler(call);
    if (answer === "network") throw new TypeError("Failed to fetch");
    const text = answer.raw ?? (answer.body === undefined ? "" : JSON.stringify(answer.body));
    return new Response(answer.status === 204 ? null : text, { status: answer.status, headers: answer.headers });
  });
  vi.stubGlobal("fetch", fetchStub);
  return {
    calls,
    count: (path: string) => calls.filter((c) => c.path === path).length,
  };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export const pair = (n: number) => ({ accessToken: `at${n}`, refreshToken: `ovrt_rt${n}` });
