import { describe, expect, it } from "vitest";
import { browserSuite, control, DEMO, FakeShell, signIn } from "./harness";

const { open: start } = browserSuite();

describe("signing in", () => {
  it("signs in with e-mail and password and resumes the session after a reload", async () => {
    const { page, shell, shot } = await start();
    await expect.poll(() => page.getByRole("tab", { name: "Sign in" }).getAttribute("aria-selected")).toBe("true");
    await shot("sign-in");
    await signIn(page, "  Demo@Orvane.Test ", DEMO.password);
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    await shot("overview");
    expect(shell.stored).toMatch(/^ovrt_/);
    const webStorage = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
    expect(webStorage).not.toContain(shell.stored!);

    const before = shell.stored;
    await page.reload();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    expect(await page.getByRole("tab", { name: "Sign in" }).count()).toBe(0);
    expect(shell.stored).toMatch(/^ovrt_/);
    expect(shell.stored).not.toBe(before); // the renewal rotated it
  });

  it("shows the server's message for a wrong password", async () => {
    const { page } = await start();
    await signIn(page, DEMO.email, "Not-The-Password-1");
    await expect.poll(() => page.getByRole("alert").textContent()).toMatch(/\S/);
    expect(await page.getByRole("heading", { name: "Sign in" }).isVisible()).toBe(true);
  });

  it.each([
    ["an authenticator code", "code"],
    ["a recovery code", "recovery"],
  ])("signs in with two-step and %s", async (_name, kind) => {
    const email = `two.${kind}@orvane.test`;
    const password = "Quiet-Harbour-77";
    const seeded = await control<{ recoveryCodes: string[] }>("seed", { email, password, name: "Two Step", twoStep: true });
    const { page, shot } = await start();
    await signIn(page, email, password);
    const codeField = page.getByLabel("Authentication code");
    await codeField.waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
    if (kind === "code") {
      const { code } = await control<{ code: string }>(`two-step-code?email=${encodeURIComponent(email)}`);
      await codeField.fill(`${code.slice(0, 3)} ${code.slice(3)}`);
      await shot("two-step-code");
    } else {
      await page.getByRole("button", { name: "Use a recovery code instead" }).click();
      await page.getByLabel("Recovery code").fill(` ${seeded.recoveryCodes[0]} `);
    }
    await page.getByRole("button", { name: "Verify and sign in" }).click();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
  });

  it("counts down a rate limit and unblocks the form", async () => {
    await control("fail-next", {
      path: "auth/login",
      status: 429,
      retryAfterSeconds: 3,
      body: { code: "rate_limited", message: "Too many sign-in attempts." },
    });
    const { page, shot } = await start();
    await signIn(page, DEMO.email, DEMO.password);
    const alert = page.getByRole("alert");
    await expect.poll(() => alert.textContent()).toMatch(/^Too many attempts\. Try again in [23] s\.$/);
    const button = page.getByRole("button", { name: /^Try again in \d s$/ });
    expect(await button.isDisabled()).toBe(true);
    await shot("rate-limited");
    await page.getByRole("tab", { name: "Create account" }).click();
    await expect.poll(() => alert.textContent()).toMatch(/^Too many attempts\. Try again in \d s\.$/);
    await page.getByRole("tab", { name: "Sign in" }).click();
    const signInButton = page.getByRole("button", { name: "Sign in", exact: true });
    await signInButton.waitFor({ timeout: 6000 });
    expect(await signInButton.isEnabled()).toBe(true);
    expect(await alert.count()).toBe(0);
  });
});

describe("creating an account", () => {
  it("signs in, shows the e-mail banner, and the banner goes once the address is verified", async () => {
    const { page, shot } = await start();
    await page.getByRole("tab", { name: "Create account" }).click();
    await page.getByLabel("Name").fill("  Rin Example ");
    await page.getByLabel("Email").fill("Rin@Orvane.Test");
    await page.getByLabel("Password", { exact: true }).fill("Copper-Kettle-58");
    await page.getByLabel("Confirm password").fill("Copper-Kettle-58");
    await shot("create-account");
    await page.getByRole("button", { name: "Create account" }).click();

    const banner = page.getByRole("status").filter({ hasText: "Verify your email address" });
    await banner.waitFor();
    expect(await banner.textContent()).toContain("rin@orvane.test");
    await shot("email-banner");

    await banner.getByRole("button", { name: "I have verified it" }).click();
    await expect.poll(() => banner.textContent()).toContain("Not verified yet.");

    await control("mark-verified", { email: "rin@orvane.test" });
    await banner.getByRole("button", { name: "I have verified it" }).click();
    await banner.waitFor({ state: "detached" });
  });
});

describe("session end", () => {
  it("goes back to the sign-in screen with a notice when the session expires", async () => {
    const { page, shot } = await start({ hash: "#/settings" });
    await control("fail-next", { path: "account", status: 401, body: { code: "unauthorized", message: "Expired." } });
    await control("fail-next", { path: "auth/refresh", status: 401, body: { code: "unauthorized", message: "Expired." } });
    await signIn(page, DEMO.email, DEMO.password);
    const notice = page.getByRole("status").filter({ hasText: "Your session has expired. Please sign in again." });
    await notice.waitFor();
    expect(new URL(page.url()).hash).toBe("#/");
    await shot("session-expired");

    await signIn(page, DEMO.email, DEMO.password);
    await page.getByRole("heading", { name: "Overview" }).waitFor();
  });

  it("signs out from Settings and forgets the stored session", async () => {
    const shell = new FakeShell();
    const { page } = await start({ shell, hash: "#/settings" });
    await signIn(page, DEMO.email, DEMO.password);
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("tab", { name: "Sign in" }).waitFor();
    expect(shell.stored).toBeNull();
    expect(new URL(page.url()).hash).toBe("#/");
    await page.reload();
    await page.getByRole("tab", { name: "Sign in" }).waitFor();
  });
});
