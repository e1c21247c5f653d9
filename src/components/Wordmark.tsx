import { cx } from "../lib/cx";
import { LogoMark } from "./LogoMark";

export function Wordmark({ className }: { className?: string }) {
  return (
    <span className={cx("inline-flex items-center gap-2.5 font-semibold tracking-tight text-fg", className)}>
      <LogoMark className="h-[1.15em] w-[1.15em]" />
      <span>Orvane Hub</span>
    </span>
  );
}
