import { mkdirSync } from "node:fs";
import { request } from "node:https";
import { join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, inject } from "vitest";

const root = resolve(import.meta.dirname, "../../..");
const shots = join(root, "artifacts", "screenshots");

export const serverOrigin = () => inject("serverOrigin");
export const pageUrl = () => inject("pageUrl");

export const DEMO = { email: "demo@orvane.test", password: "Orvane-Demo-2024!", name: "Dana Demo" };

export function launch(): Promise<Browser> {
  // Debian's chromium only; no browser is ever downloaded.
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
}

/** Calls a test control of the development server. */
export function control<T = unknown>(path: string, body?: unknown): Promise<T> {
  const url = new URL(`/__test/${path}`, serverOrigin());
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((ok, fail) => {
    const req = request(
      url,
      {
        method: payload === undefined ? "GET" : "POST",
        headers: payload === undefined ? {} : { "Content-Type": "application/json" },
        // The development server's certificate comes from its own test CA.
        rejectUnauthorized: false,
      },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () =>
          res.statusCode && res.statusCode < 300
            ? ok(JSON.parse(text) as T)
            : fail(new Error(`/__test/${path} answered ${res.statusCode}`)),
        );
      },
    );
    req.on("error", fail);
    req.end(payload);
  });
}

const refreshTokenForm = /^ovrt_[A-Za-z0-9]{1,251}$/;

/** The desktop shell as the page sees it: the session store and app_info. */
export class FakeShell {
  stored: string | null = null;
  calls: string[] = [];

  handle(cmd: string, args: Record<string, unknown>): { ok: true; value: unknown } | { ok: false; error: string } {
    this.calls.push(cmd);
    switch (cmd) {
      case "app_info":
        return {
          ok: true,
          value: { name: "Orvane Hub Staging", version: "0.1.0", os: "windows", arch: "x86_64", debug: false, downloadDir: "C:\\Hub\\Downloads" },
        };
      case "session_load":
        return { ok: true, value: this.stored };
      case "session_save": {
        const token = args.refreshToken;
        if (typeof token !== "string" || !refreshTokenForm.test(token)) return { ok: false, error: "invalid_input" };
        this.stored = token;
        return { ok: true, value: null };
      }
      case "session_clear":
        this.stored = null;
        return { ok: true, value: null };
      case "installer_list":
      case "installer_tasks":
        return { ok: true, value: [] };
      default:
        return { ok: false, error: `unknown command ${cmd}` };
    }
  }
}

export interface Opened {
  page: Page;
  shell: FakeShell;
  /** Console errors, page errors and policy violations seen so far. */
  problems: string[];
  shot(name: string): Promise<void>;
  close(): Promise<void>;
}

// An HTTP error status is an answer the page handles, not a fault of the page.
const expectedNetworkLog = /^Failed to load resource: the server responded with a status of (4\d\d|5\d\d)/;

export async function open(
  browser: Browser,
  options: { width?: number; height?: number; shell?: FakeShell; hash?: string } = {},
): Promise<Opened> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1180, height: options.height ?? 760 },
    ignoreHTTPSErrors: true,
  });
  const shell = options.shell ?? new FakeShell();
  const problems: string[] = [];
  await context.exposeBinding("__orvaneTestInvoke", (_source, cmd: string, args: Record<string, unknown>) =>
    shell.handle(cmd, args ?? {}),
  );
  await context.exposeBinding("__orvaneTestViolation", (_source, text: string) => {
    problems.push(`policy: ${text}`);
  });
  await context.addInitScript(() => {
    const w = window as unknown as Record<string, any>;
    w.__ORVANE__ = {
      desktop: true,
      async invoke(cmd: string, args?: Record<string, unknown>) {
        const answer = await w.__orvaneTestInvoke(cmd, args ?? {});
        if (!answer.ok) throw answer.error;
        return answer.value;
      },
    };
    document.addEventListener("securitypolicyviolation", (e) =>
      w.__orvaneTestViolation(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const page = await context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" && !expectedNetworkLog.test(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${pageUrl()}/${options.hash ?? ""}`);
  return {
    page,
    shell,
    problems,
    async shot(name) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `${name}.png`) });
    },
    close: () => context.close(),
  };
}

export async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

/**
 * The hooks every browser suite shares: one browser per file, the development server reset before
 * each test, and every page a test opened closed after it, failing the test on any problem the
 * page logged. Call at the top of the file; `open` then needs no browser.
 */
export function browserSuite(): { open(options?: Parameters<typeof open>[1]): Promise<Opened> } {
  let browser: Browser;
  let opened: Opened[] = [];
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    await control("reset", {});
  });
  afterEach(async () => {
    const problems = opened.flatMap((o) => o.problems);
    await Promise.all(opened.map((o) => o.close()));
    opened = [];
    expect(problems).toEqual([]);
  });
  return {
    async open(options) {
      const o = await open(browser, options);
      opened.push(o);
      return o;
    },
  };
}
