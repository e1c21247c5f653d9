/** The alert line of both forms: the block countdown wins over the error. */
export function FormAlert({ blockedSeconds, error }: { blockedSeconds: number; error: string | null }) {
  const text = blockedSeconds > 0 ? `Too many attempts. Try again in ${blockedSeconds} s.` : error;
  if (!text) return null;
  return (
    <p role="alert" className="rounded-card border border-error/40 bg-error/5 px-3 py-2 text-[13px] text-error">
      {text}
    </p>
  );
}
