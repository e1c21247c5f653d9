import { useState, type ChangeEvent, type FormEvent } from "react";
import { Button } from "../../components/Button";
import { TextField } from "../../components/TextField";
import { useCountdown } from "../../components/useCountdown";
import { useAuthStore } from "../../stores/authStore";
import { FormAlert } from "./FormAlert";
import { isValidEmail, nameProblem, normalizeEmail, passwordHint, passwordProblem, trimText } from "./inputRules";
import { PasswordField } from "./PasswordField";

export function CreateAccountForm() {
  const pending = useAuthStore((s) => s.pending);
  const error = useAuthStore((s) => s.error);
  const blockedUntil = useAuthStore((s) => s.blockedUntil);
  const { register, clearMessages } = useAuthStore.getState();

  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [submitted, setSubmitted] = useState(false);

  const blockedSeconds = useCountdown(blockedUntil);
  const blocked = blockedSeconds > 0;

  const problems = {
    name: nameProblem(name),
    email: isValidEmail(email) ? null : "Enter a valid email address.",
    password: passwordProblem(password, email),
    confirm: confirm === password ? null : "Passwords do not match.",
  };

  function edit(setter: (value: string) => void) {
    return (e: ChangeEvent<HTMLInputElement>) => {
      setter(e.target.value);
      clearMessages();
    };
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    setSubmitted(true);
    if (blocked || Object.values(problems).some((p) => p !== null)) return;
    void register({ name: trimText(name), email: normalizeEmail(email), password });
  }

  const shown = (problem: string | null) => (submitted && problem ? problem : undefined);

  return (
    <form noValidate onSubmit={submit} className="flex flex-col gap-3.5">
      <TextField
        label="Name"
        name="name"
        autoComplete="name"
        autoFocus
        value={name}
        disabled={pending}
        error={shown(problems.name)}
        onChange={edit(setName)}
      />
      <TextField
        label="Email"
        name="email"
        type="email"
        inputMode="email"
        autoComplete="username"
        value={email}
        disabled={pending}
        error={shown(problems.email)}
        onChange={edit(setEmail)}
      />
      <PasswordField
        label="Password"
        name="new-password"
        autoComplete="new-password"
        hint={passwordHint}
        value={password}
        disabled={pending}
        error={shown(problems.password)}
        onChange={edit(setPassword)}
      />
      <PasswordField
        label="Confirm password"
        name="confirm-password"
        autoComplete="new-password"
        value={confirm}
        disabled={pending}
        error={shown(problems.confirm)}
        onChange={edit(setConfirm)}
      />
      <FormAlert blockedSeconds={blockedSeconds} error={error} />
      <Button type="submit" variant="primary" className="w-full" disabled={pending || blocked}>
        {pending ? "Creating account…" : blocked ? `Try again in ${blockedSeconds} s` : "Create account"}
      </Button>
    </form>
  );
}
