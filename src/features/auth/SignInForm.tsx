import { useState, type FormEvent } from "react";
import { Button } from "../../components/Button";
import { TextField } from "../../components/TextField";
import { useCountdown } from "../../components/useCountdown";
import { useAuthStore } from "../../stores/authStore";
import { FormAlert } from "./FormAlert";
import {
  isValidAuthenticatorCode,
  isValidEmail,
  isValidRecoveryCode,
  normalizeEmail,
  removeWhiteSpace,
  trimText,
} from "./inputRules";
import { PasswordField } from "./PasswordField";

export function SignInForm() {
  const pending = useAuthStore((s) => s.pending);
  const error = useAuthStore((s) => s.error);
  const needsCode = useAuthStore((s) => s.needsCode);
  const blockedUntil = useAuthStore((s) => s.blockedUntil);
  const { signIn, clearMessages, resetCodeStep } = useAuthStore.getState();

  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [recovery, setRecovery] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const [codeSubmitted, setCodeSubmitted] = useState(false);

  const blockedSeconds = useCountdown(blockedUntil);
  const blocked = blockedSeconds > 0;
  const codeValid = recovery ? isValidRecoveryCode(code) : isValidAuthenticatorCode(code);

  function submit(event: FormEvent) {
    event.preventDefault();
    setSubmitted(true);
    if (needsCode) setCodeSubmitted(true);
    if (blocked || !isValidEmail(email) || password === "") return;
    const credentials = { email: normalizeEmail(email), password };
    if (!needsCode) {
      void signIn(credentials);
    } else if (codeValid) {
      void signIn(
        recovery
          ? { ...credentials, recoveryCode: trimText(code) }
          : { ...credentials, code: removeWhiteSpace(code) },
      );
    }
  }

  function switchMode() {
    setRecovery((r) => !r);
    setCode("");
    setCodeSubmitted(false);
    clearMessages();
  }

  const buttonText = pending
    ? "Signing in…"
    : blocked
      ? `Try again in ${blockedSeconds} s`
      : needsCode
        ? "Verify and sign in"
        : "Sign in";

  return (
    <form noValidate onSubmit={submit} className="flex flex-col gap-3.5">
      <TextField
        label="Email"
        name="email"
        type="email"
        inputMode="email"
        autoComplete="username"
        autoFocus
        value={email}
        disabled={pending}
        error={submitted && !isValidEmail(email) ? "Enter a valid email address." : undefined}
        onChange={(e) => {
          setEmail(e.target.value);
          clearMessages();
          if (needsCode) {
            resetCodeStep();
            setCode("");
            setCodeSubmitted(false);
          }
        }}
      />
      <PasswordField
        label="Password"
        name="password"
        autoComplete="current-password"
        value={password}
        disabled={pending}
        error={submitted && password === "" ? "Enter your password." : undefined}
        onChange={(e) => {
          setPassword(e.target.value);
          clearMessages();
        }}
      />
      {needsCode && (
        <>
          <p role="status" className="text-[13px] text-fg-secondary">
            {recovery
              ? "Enter one of the recovery codes you saved when you turned on two-step sign-in. Each code works once."
              : "This account uses two-step sign-in. Enter the 6-digit code from your authenticator app."}
          </p>
          {recovery ? (
            <TextField
              key="recovery"
              label="Recovery code"
              name="recovery-code"
              type="text"
              inputMode="text"
              autoComplete="off"
              maxLength={64}
              autoFocus
              value={code}
              disabled={pending}
              error={codeSubmitted && !codeValid ? "Enter one of your recovery codes." : undefined}
              onChange={(e) => {
                setCode(e.target.value);
                clearMessages();
              }}
            />
          ) : (
            <TextField
              key="authenticator"
              label="Authentication code"
              name="one-time-code"
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={7}
              autoFocus
              value={code}
              disabled={pending}
              error={codeSubmitted && !codeValid ? "Enter the 6-digit code." : undefined}
              onChange={(e) => {
                setCode(e.target.value);
                clearMessages();
              }}
            />
          )}
          {/* A quiet text button whose text lines up with the fields' left edge. */}
          <button
            type="button"
            disabled={pending}
            onClick={switchMode}
            className="h-8 self-start rounded-control text-[13px] font-medium text-fg-secondary transition-colors hover:text-fg disabled:cursor-not-allowed disabled:opacity-45"
          >
            {recovery ? "Use the code from your authenticator app" : "Use a recovery code instead"}
          </button>
        </>
      )}
      <FormAlert blockedSeconds={blockedSeconds} error={error} />
      <Button type="submit" variant="primary" className="w-full" disabled={pending || blocked}>
        {buttonText}
      </Button>
    </form>
  );
}
