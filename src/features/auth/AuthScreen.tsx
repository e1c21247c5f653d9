import { useEffect, useRef, useState, type KeyboardEvent } from "react";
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

  const tabButtons = useRef(new Map<TabId, HTMLButtonElement>());
  // Set when the keyboard chose the tab: focus stays on it, after the new form's own first
  // field has taken the focus on mounting.
  const keepFocusOnTab = useRef(false);
  useEffect(() => {
    if (!keepFocusOnTab.current) return;
    keepFocusOnTab.current = false;
    tabButtons.current.get(tab)?.focus();
  }, [tab]);

  function choose(id: TabId) {
    setTab(id);
    const { clearMessages, resetCodeStep } = useAuthStore.getState();
    clearMessages();
    resetCodeStep();
  }

  // The tabs pattern: one Tab stop for the list; arrows, Home and End move between the tabs
  // and select the one they reach.
  function onTabKey(event: KeyboardEvent<HTMLDivElement>) {
    const index = authTabs.findIndex((t) => t.id === tab);
    const last = authTabs.length - 1;
    const target = {
      ArrowRight: index === last ? 0 : index + 1,
      ArrowLeft: index === 0 ? last : index - 1,
      Home: 0,
      End: last,
    }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    const id = authTabs[target].id;
    if (id === tab) return;
    keepFocusOnTab.current = true;
    choose(id);
  }

  return (
    <div className="flex h-full flex-col bg-canvas">
      {/* Auto margins centre the content only while it fits: a taller form scrolls from its top
          instead of being cut off above. */}
      <div className="flex flex-1 flex-col overflow-y-auto px-4 py-12">
        <div className="mx-auto w-full max-w-md sm:my-auto">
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
          <div
            role="tablist"
            aria-label="Account"
            onKeyDown={onTabKey}
            className="mt-5 grid grid-cols-2 border-b border-line"
          >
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
                  tabIndex={selected ? 0 : -1}
                  ref={(el) => {
                    if (el) tabButtons.current.set(t.id, el);
                    else tabButtons.current.delete(t.id);
                  }}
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
          <div id="auth-panel" role="tabpanel" aria-labelledby={`auth-tab-${tab}`} className="pt-5">
            {tab === "signIn" ? <SignInForm key="signIn" /> : <CreateAccountForm key="register" />}
          </div>
        </div>
      </div>
    </div>
  );
}
