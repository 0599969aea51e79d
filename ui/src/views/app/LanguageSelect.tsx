import { LANGUAGES } from "./languages";

export interface LanguageSelectProps {
  // A language code, or null for automatic detection.
  value: string | null;
  onChange: (code: string | null) => void;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}

export function LanguageSelect({ value, onChange, disabled, id, "aria-label": ariaLabel }: LanguageSelectProps) {
  return (
    <select
      id={id}
      aria-label={ariaLabel}
      disabled={disabled}
      value={value ?? ""}
      onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">Detect automatically</option>
      {LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>
          {l.name}
        </option>
      ))}
    </select>
  );
}
