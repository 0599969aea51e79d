import type { ModelsStore } from "../../stores/models";
import { useStore } from "../../stores/state";

export interface ModelSelectProps {
  models: ModelsStore;
  value: string;
  onChange: (id: string) => void;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}

// The menu of the downloaded models, by their labels.
export function ModelSelect({ models, value, onChange, disabled, id, "aria-label": ariaLabel }: ModelSelectProps) {
  const { downloaded } = useStore(models);
  return (
    <select id={id} aria-label={ariaLabel} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {downloaded.map((m) => (
        <option key={m.id} value={m.id}>
          {m.label}
        </option>
      ))}
    </select>
  );
}
