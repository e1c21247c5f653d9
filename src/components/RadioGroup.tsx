import { useId } from "react";
import { cx } from "../lib/cx";

export interface RadioOption {
  value: string;
  label: string;
  description?: string;
  unavailableReason?: string;
}

export interface RadioGroupProps {
  legend: string;
  value: string;
  options: RadioOption[];
  onChange: (value: string) => void;
}

export function RadioGroup({ legend, value, options, onChange }: RadioGroupProps) {
  const name = useId();
  return (
    <fieldset className="flex flex-col gap-1">
      <legend className="sr-only">{legend}</legend>
      {options.map((option) => {
        const unavailable = option.unavailableReason !== undefined;
        const detail = option.unavailableReason ?? option.description;
        return (
          <label
            key={option.value}
            className={cx(
              "flex items-start gap-3 rounded-control px-3 py-2 transition-colors",
              unavailable ? "cursor-not-allowed opacity-55" : "cursor-pointer hover:bg-raised",
            )}
          >
            <input
              type="radio"
              name={name}
              value={option.value}
              checked={option.value === value}
              disabled={unavailable}
              onChange={() => onChange(option.value)}
              className="mt-0.5"
            />
            <span className="flex flex-col">
              <span className="text-fg">{option.label}</span>
              {detail !== undefined && <span className="text-xs text-fg-secondary">{detail}</span>}
            </span>
          </label>
        );
      })}
    </fieldset>
  );
}
