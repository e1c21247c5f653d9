import { useState } from "react";
import { Wordmark } from "../../components/Wordmark";
import { cx } from "../../lib/cx";
import { useAuthStore } from "../../stores/authStore";
import { CreateAccountForm } from "./CreateAccountForm";
import { SignInForm } from "./SignInForm";

export const authTabs = [
  { id: "signIn", label: "Sign in" },
  { id: "register", label: "Create account" },
] as const;

type TabId = (typeof authTabs)[number]["id"];

export function AuthScreen() {
  const notice = useAuthStore((s) => s.notice);
  const [tab, setTab] = useState<TabId>("signIn");

  function choose(id: TabId) {
    setTab(id);
    const { clearMessages, resetCodeStep } = useAuthStore.getState();
    clearMessages();
    resetCodeStep();
  }

  return (
    <div className="flex h-full flex-col bg-canvas">
      <div className="flex flex-1 flex-col overflow-y-auto px-4 py-12 sm:justify-center">
        <div className="mx-auto w-full max-w-md">
          <Wordmark className="mb-10 text-lg" />
          <h1 className="text-2xl font-semibold tracking-tight text-fg">
            {tab === "signIn" ? "Sign in" : "Create your account"}
          </h1>
          <p className="mt-1 text-fg-secondary">
            {tab === "signIn"
              ? "Your account is where you manage your Orvane products."
              : "One account for every Orvane product."}
          </p>
          {notice && (
            <p role="status" className="mt-6 rounded-card border border-warning/40 bg-warning/5 px-3 py-2 text-fg">
              {notice}
            </p>
          )}
          <div role="tablist" aria-label="Account" className="mt-6 grid grid-cols-2 border-b border-line">
            {authTabs.map((t) => {
              const selected = t.id === tab;
              return (
                <button
                  key={t.id}
                  id={`auth-tab-${t.id}`}
                  type="button"
                  role="tab"
                  aria-selected={selected}
                  aria-controls="auth-panel"
                  onClick={() => choose(t.id)}
                  className={cx(
                    "-mb-px h-10 border-b-2 font-medium transition-colors",
                    selected ? "border-accent text-fg" : "border-transparent text-fg-secondary hover:text-fg",
                  )}
                >
                  {t.label}
                </button>
              );
            })}
          </div>
          <div id="auth-panel" role="tabpanel" aria-labelledby={`auth-tab-${tab}`} className="pt-6">
            {tab === "signIn" ? <SignInForm key="signIn" /> : <CreateAccountForm key="register" />}
          </div>
        </div>
      </div>
    </div>
  );
}
