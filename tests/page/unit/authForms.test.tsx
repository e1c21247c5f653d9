import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceError } from "../../../src/api/errors";
import { services } from "../../../src/api/services";
import { AuthScreen } from "../../../src/features/auth/AuthScreen";
import { useAuthStore } from "../../../src/stores/authStore";

const account = { name: "Dana", email: "dana@orvane.test", memberSince: "2023-03-14", emailVerified: true };
const login = vi.fn();
const register = vi.fn();

beforeEach(() => {
  login.mockReset();
  register.mockReset();
  services.auth = { ...services.auth, login, register } as typeof services.auth;
  useAuthStore.setState({ status: "signedOut", account: null, pending: false, error: null, notice: null, blockedUntil: null, needsCode: false });
});
afterEach(() => vi.useRealTimers());

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = async () => {
  await act(async () => {
    fireEvent.submit(screen.getByRole("tabpanel").querySelector("form")!);
  });
};

describe("two-step sign-in", () => {
  it("walks through the code step", async () => {
    login.mockRejectedValueOnce(new ServiceError("Enter your code.", { code: "validation", fields: { code: ["Required."] } }));
    render(<AuthScreen />);
    type("Email", "  Dana@Orvane.Test ");
    type("Password", " Pass word ");
    await submit();
    expect(login).toHaveBeenLastCalledWith({ email: "dana@orvane.test", password: " Pass word " });
    expect(screen.getByLabelText("Authentication code")).toHaveProperty("value", "");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Verify and sign in" })).toBeTruthy();

    type("Authentication code", "12345");
    await submit();
    expect(screen.getByText("Enter the 6-digit code.")).toBeTruthy();
    expect(login).toHaveBeenCalledTimes(1);

    login.mockResolvedValueOnce(account);
    type("Authentication code", "123 456");
    await submit();
    expect(login).toHaveBeenLastCalledWith({ email: "dana@orvane.test", password: " Pass word ", code: "123456" });
  });

  it("switches between code kinds with an empty field and sends a trimmed recovery code", async () => {
    login.mockRejectedValue(new ServiceError("That code is not right.", { code: "validation", fields: { code: [] } }));
    render(<AuthScreen />);
    type("Email", "dana@orvane.test");
    type("Password", "pw");
    act(() => useAuthStore.setState({ needsCode: true }));
    type("Authentication code", "123");
    fireEvent.click(screen.getByRole("button", { name: "Use a recovery code instead" }));
    expect(screen.getByLabelText("Recovery code")).toHaveProperty("value", "");
    type("Recovery code", "   ");
    await submit();
    expect(screen.getByText("Enter one of your recovery codes.")).toBeTruthy();
    expect(login).not.toHaveBeenCalled();
    type("Recovery code", "  abcd-efgh ");
    await submit();
    expect(login).toHaveBeenLastCalledWith({ email: "dana@orvane.test", password: "pw", recoveryCode: "abcd-efgh" });
    fireEvent.click(screen.getByRole("button", { name: "Use the code from your authenticator app" }));
    expect(screen.getByLabelText("Authentication code")).toHaveProperty("value", "");
  });

  it("leaves the code step when the e-mail is edited", async () => {
    useAuthStore.setState({ needsCode: true });
    render(<AuthScreen />);
    type("Email", "sam@orvane.test");
    expect(screen.queryByLabelText("Authentication code")).toBeNull();
    type("Password", "pw");
    await submit();
    expect(login).toHaveBeenLastCalledWith({ email: "sam@orvane.test", password: "pw" });
  });
});

describe("rate-limit countdown", () => {
  it("counts down in the alert and the button, on both tabs, and sends nothing while blocked", async () => {
    vi.useFakeTimers();
    login.mockRejectedValueOnce(new ServiceError("Too many attempts.", { code: "rate_limited", retryAfterSeconds: 30 }));
    render(<AuthScreen />);
    type("Email", "dana@orvane.test");
    type("Password", "pw");
    await submit();
    expect(screen.getByRole("alert").textContent).toBe("Too many attempts. Try again in 30 s.");
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole("alert").textContent).toBe("Too many attempts. Try again in 29 s.");
    const button = screen.getByRole("button", { name: "Try again in 29 s" });
    expect(button).toHaveProperty("disabled", true);
    await submit();
    expect(login).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("tab", { name: "Create account" }));
    expect(screen.getByRole("alert").textContent).toBe("Too many attempts. Try again in 29 s.");
    act(() => vi.advanceTimersByTime(29_000));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Create account" })).toHaveProperty("disabled", false);
  });
});

describe("account creation", () => {
  const fill = (confirm: string) => {
    fireEvent.click(screen.getByRole("tab", { name: "Create account" }));
    type("Name", "  Dana Demo ");
    type("Email", " Dana@Orvane.Test");
    type("Password", "Brass-Lantern-42 ");
    type("Confirm password", confirm);
  };

  it("shows nothing before the first submit and refuses a confirmation that differs", async () => {
    render(<AuthScreen />);
    fill("Brass-Lantern-43 ");
    expect(screen.queryByText("Passwords do not match.")).toBeNull();
    await submit();
    expect(screen.getByText("Passwords do not match.")).toBeTruthy();
    expect(register).not.toHaveBeenCalled();
  });

  it("sends the trimmed name, the normalised e-mail and the password as typed", async () => {
    register.mockResolvedValueOnce(account);
    render(<AuthScreen />);
    fill("Brass-Lantern-42 ");
    await submit();
    expect(register).toHaveBeenCalledWith({ name: "Dana Demo", email: "dana@orvane.test", password: "Brass-Lantern-42 " });
  });

  it("shows the password hint until an error replaces it", async () => {
    render(<AuthScreen />);
    fireEvent.click(screen.getByRole("tab", { name: "Create account" }));
    const hint = "At least 12 characters, with upper- and lower-case letters, a number and a symbol.";
    expect(screen.getByText(hint)).toBeTruthy();
    type("Password", "short");
    await submit();
    expect(screen.queryByText(hint)).toBeNull();
    expect(screen.getByText("Use at least 12 characters.")).toBeTruthy();
    expect(screen.getByLabelText("Password").getAttribute("aria-invalid")).toBe("true");
  });
});
