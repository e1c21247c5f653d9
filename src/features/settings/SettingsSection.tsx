import type { ReactNode } from "react";

export function SettingsSection({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-md border border-line bg-card">
      <header className="border-b border-line px-6 py-4">
        <h2 className="text-base font-semibold text-fg">{title}</h2>
        {description !== undefined && <p className="text-[13px] text-fg-secondary">{description}</p>}
      </header>
      <div className="divide-y divide-line">{children}</div>
    </section>
  );
}

export function SettingsRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-start justify-between gap-x-6 gap-y-3 px-6 py-4">
      <div className="min-w-0 sm:w-56">
        <p className="font-medium text-fg">{label}</p>
        {hint !== undefined && <p className="text-[13px] text-fg-secondary">{hint}</p>}
      </div>
      <div className="min-w-0 flex-1 sm:max-w-md">{children}</div>
    </div>
  );
}
