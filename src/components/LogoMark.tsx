import { cx } from "../lib/cx";

export interface LogoMarkProps {
  className?: string;
  label?: string;
}

// Four petals around the centre, stroked in the current text colour.
export function LogoMark({ className, label }: LogoMarkProps) {
  const labelled = label !== undefined;
  return (
    <svg
      viewBox="0 0 224 224"
      fill="none"
      stroke="currentColor"
      strokeWidth={16}
      className={cx("shrink-0 text-brand", className)}
      focusable="false"
      role={labelled ? "img" : undefined}
      aria-label={labelled ? label : undefined}
      aria-hidden={labelled ? undefined : true}
    >
      <ellipse cx="112" cy="52" rx="26.5" ry="44" />
      <ellipse cx="112" cy="172" rx="26.5" ry="44" />
      <ellipse cx="52" cy="112" rx="44" ry="26.5" />
      <ellipse cx="172" cy="112" rx="44" ry="26.5" />
    </svg>
  );
}
