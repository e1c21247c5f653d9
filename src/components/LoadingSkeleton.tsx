export function LoadingSkeleton({ rows = 2, label = "Loading" }: { rows?: number; label?: string }) {
  return (
    <div role="status" aria-label={label} className="flex flex-col gap-3">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="h-28 animate-pulse rounded-card border border-line bg-card" />
      ))}
      <span className="sr-only">{label}</span>
    </div>
  );
}
