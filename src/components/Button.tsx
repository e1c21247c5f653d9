import type { ButtonHTMLAttributes } from "react";
import { cx } from "../lib/cx";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "md" | "sm";
}

// Hover looks apply to enabled buttons only: a disabled one under the
// pointer must not look pressed. A link drawn as a button is never disabled.
const variants: Record<ButtonVariant, string> = {
  primary: "bg-fg text-canvas [&:not(:disabled)]:hover:bg-fg/85",
  secondary: "border border-line bg-raised text-fg [&:not(:disabled)]:hover:border-fg-muted",
  danger: "border border-error/40 text-error [&:not(:disabled)]:hover:bg-error/10",
  ghost: "text-fg-secondary [&:not(:disabled)]:hover:bg-raised [&:not(:disabled)]:hover:text-fg",
};

export function buttonClasses(variant: ButtonVariant = "secondary", size: "md" | "sm" = "md", extra?: string): string {
  return cx(
    "inline-flex items-center justify-center gap-2 rounded-control font-medium whitespace-nowrap transition-colors",
    "disabled:cursor-not-allowed disabled:opacity-45",
    size === "sm" ? "h-8 px-3 text-[13px]" : "h-9 px-4",
    variants[variant],
    extra,
  );
}

export function Button({ variant = "secondary", size = "md", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={buttonClasses(variant, size, className)} {...rest} />;
}
