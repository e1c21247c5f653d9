import type { ReactNode } from "react";
import { Button } from "../../components/Button";
import { LoadError } from "../../components/LoadError";
import { LoadingSkeleton } from "../../components/LoadingSkeleton";
import { PageHeader } from "../../components/PageHeader";
import { formatDate } from "../../lib/format";
import { useAccountStore } from "../../stores/accountStore";
import { useAuthStore } from "../../stores/authStore";

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-4 px-6 py-4">
      <div className="sm:w-56">
        <p className="font-medium text-fg">{label}</p>
        {hint && <p className="text-[13px] text-fg-secondary">{hint}</p>}
      </div>
      <div className="min-w-0 sm:max-w-md">{children}</div>
    </div>
  );
}

export function SettingsPage() {
  const status = useAccountStore((s) => s.status);
  const error = useAccountStore((s) => s.error);
  const account = useAccountStore((s) => s.account);
  const pending = useAuthStore((s) => s.pending);

  return (
    <>
      <PageHeader title="Settings" description="Account and application preferences." />
      <section className="rounded-md border border-line bg-card">
        <header className="border-b border-line px-6 py-4">
          <h2 className="text-base font-semibold text-fg">Account</h2>
        </header>
        {(status === "idle" || status === "loading") && (
          <div className="p-6">
            <LoadingSkeleton rows={1} label="Loading account" />
          </div>
        )}
        {status === "error" && (
          <div className="p-6">
            <LoadError
              title="Could not load your account"
              message={error ?? "Your account could not be loaded."}
              onRetry={() => void useAccountStore.getState().load()}
            />
          </div>
        )}
        {status === "ready" && account && (
          <div className="divide-y divide-line">
            <Row label="Name">{account.name}</Row>
            <Row label="Email">{account.email}</Row>
            <Row label="Member since">{formatDate(account.memberSince)}</Row>
            <Row label="Sign out" hint="Your installed products stay on this computer.">
              <Button disabled={pending} onClick={() => void useAuthStore.getState().signOut()}>
                {pending ? "Signing out…" : "Sign out"}
              </Button>
            </Row>
          </div>
        )}
      </section>
    </>
  );
}
