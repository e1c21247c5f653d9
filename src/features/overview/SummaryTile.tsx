export function SummaryTile({ label, value, hint }: { label: string; value: number; hint?: string }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1 px-6 py-5">
      <span className="text-3xl font-semibold tracking-tight text-fg">{value}</span>
      <span className="text-fg-secondary">{label}</span>
      {hint !== undefined && <span className="text-xs text-fg-muted">{hint}</span>}
    </div>
  );
}
