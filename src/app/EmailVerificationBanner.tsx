import { useState } from "react";
import { Button } from "../components/Button";
import { useAccountStore } from "../stores/accountStore";
import { useAuthStore } from "../stores/authStore";

export function EmailVerificationBanner() {
  const fromAccountStore = useAccountStore((s) => s.account);
  const fromAuth = useAuthStore((s) => s.account);
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState(false);

  const account = fromAccountStore ?? fromAuth;
  if (!account || account.emailVerified) return null;

  async function recheck() {
    setChecking(true);
    try {
      await useAccountStore.getState().refreshAccount();
    } finally {
      setChecking(false);
      setChecked(true);
    }
  }

  return (
    <div
      role="status"
      className="flex flex-wrap items-center justify-between gap-3 border-b border-warning/40 bg-warning/5 px-6 py-3 text-[13px]"
    >
      <p className="min-w-0 flex-1 text-fg">
        <span className="font-medium">Verify your email address</span>. You need a verified address to download
        products and receive account messages. Open the link we sent to{" "}
        <span className="font-medium">{account.email}</span>.
        {checked && " Not verified yet. If the email did not arrive, you can send it again from your account on the Orvane website."}
      </p>
      <Button size="sm" disabled={checking} onClick={recheck}>
        {checking ? "Checking…" : "I have verified it"}
      </Button>
    </div>
  );
}
