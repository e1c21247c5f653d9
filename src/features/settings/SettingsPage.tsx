import { Button } from "../../components/Button";
import { LoadError } from "../../components/LoadError";
import { LoadingSkeleton } from "../../components/LoadingSkeleton";
import { PageHeader } from "../../components/PageHeader";
import { PathText } from "../../components/PathText";
import { RadioGroup } from "../../components/RadioGroup";
import { useAppInfo } from "../../components/useAppInfo";
import { formatDate } from "../../lib/format";
import { useAccountStore } from "../../stores/accountStore";
import { useAuthStore } from "../../stores/authStore";
import { autoUpdateOptions, parseAutoUpdate, themeOptions, useSettingsStore } from "../../stores/settingsStore";
import { SettingsRow, SettingsSection } from "./SettingsSection";

export function SettingsPage() {
  const status = useAccountStore((s) => s.status);
  const error = useAccountStore((s) => s.error);
  const account = useAccountStore((s) => s.account);
  const pending = useAuthStore((s) => s.pending);
  const autoUpdate = useSettingsStore((s) => s.autoUpdate);
  const info = useAppInfo();

  function chooseAutoUpdate(value: string) {
    const choice = parseAutoUpdate(value);
    if (choice !== undefined) useSettingsStore.getState().setAutoUpdate(choice);
  }

  return (
    <>
      <PageHeader title="Settings" description="Account and application preferences." />
      <div className="flex flex-col gap-6">
        <SettingsSection title="Account">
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
            <>
              <SettingsRow label="Name">{account.name}</SettingsRow>
              <SettingsRow label="Email">
                <span className="break-all">{account.email}</span>
              </SettingsRow>
              <SettingsRow label="Member since">{formatDate(account.memberSince)}</SettingsRow>
              <SettingsRow label="Sign out" hint="Your installed products stay on this computer.">
                <Button disabled={pending} onClick={() => void useAuthStore.getState().signOut()}>
                  {pending ? "Signing out…" : "Sign out"}
                </Button>
              </SettingsRow>
            </>
          )}
        </SettingsSection>

        <SettingsSection title="Application">
          <SettingsRow label="Download location" hint="Where installers are saved before they are installed.">
            <div className="flex items-start gap-3">
              <PathText
                path={info?.downloadDir ?? "Downloads › Orvane Hub (default)"}
                className="min-w-0 flex-1 font-mono text-[13px] text-fg-secondary"
              />
              <Button size="sm" disabled title="Choosing another download folder is not supported yet.">
                Change…
              </Button>
            </div>
          </SettingsRow>
          <SettingsRow
            label="Automatic updates"
            hint="Saved on this computer. Automatic checks and installs are not active yet; you can update from My Products."
          >
            <RadioGroup legend="Automatic updates" value={autoUpdate} options={autoUpdateOptions} onChange={chooseAutoUpdate} />
          </SettingsRow>
          <SettingsRow label="Theme">
            <RadioGroup legend="Theme" value="dark" options={themeOptions} onChange={() => {}} />
          </SettingsRow>
        </SettingsSection>

        <SettingsSection title="About Orvane Hub">
          <SettingsRow label="Application">Orvane Hub</SettingsRow>
          <SettingsRow label="Version">
            {info ? (
              <span className="font-mono">{info.version}</span>
            ) : (
              <span className="text-fg-secondary">Browser preview (no native shell)</span>
            )}
          </SettingsRow>
          {info && (
            <SettingsRow label="Platform">
              {info.os} · {info.arch}
            </SettingsRow>
          )}
          <SettingsRow label="Publisher">Orvane Audio Labs</SettingsRow>
        </SettingsSection>
      </div>
    </>
  );
}
