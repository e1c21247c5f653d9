import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { cx } from "../lib/cx";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  error?: string | null;
  hint?: string;
  trailing?: ReactNode;
}

export function TextField({ label, error, hint, trailing, id, className, ...input }: TextFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const messageId = `${inputId}-message`;
  const message = error ? error : hint;
  return (
    <div className={cx("flex flex-col gap-1", className)}>
      <label htmlFor={inputId} className="text-[13px] font-medium text-fg">
        {label}
      </label>
      <div className="relative">
        <input
          id={inputId}
          aria-invalid={error ? true : undefined}
          aria-describedby={message ? messageId : undefined}
          className={cx(
            "h-10 w-full rounded-control border bg-panel px-3 text-fg transition-colors placeholder:text-fg-muted",
            "disabled:cursor-not-allowed disabled:opacity-60",
            error ? "border-error" : "border-line hover:border-fg-muted focus:border-accent",
            trailing !== undefined && "pr-16",
          )}
          {...input}
        />
        {trailing !== undefined && (
          <div className="absolute inset-y-0 right-1 flex items-center">{trailing}</div>
        )}
      </div>
      {message && (
        <p id={messageId} className={cx("text-[13px]", error ? "text-error" : "text-fg-secondary")}>
          {message}
        </p>
      )}
    </div>
  );
}
