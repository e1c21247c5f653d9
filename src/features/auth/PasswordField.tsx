import { useState } from "react";
import { TextField, type TextFieldProps } from "../../components/TextField";

export function PasswordField(props: Omit<TextFieldProps, "type" | "trailing">) {
  const [shown, setShown] = useState(false);
  return (
    <TextField
      {...props}
      type={shown ? "text" : "password"}
      autoCapitalize="off"
      spellCheck={false}
      trailing={
        <button
          type="button"
          aria-pressed={shown}
          onClick={() => setShown((s) => !s)}
          disabled={props.disabled}
          className="h-8 rounded-control px-3 text-[13px] font-medium text-fg-secondary transition-colors hover:bg-raised hover:text-fg disabled:cursor-not-allowed disabled:opacity-45"
        >
          {shown ? "Hide" : "Show"}
        </button>
      }
    />
  );
}
