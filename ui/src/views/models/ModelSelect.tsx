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

// The menu of the downloaded models, by their labels. A chosen model whose file has gone
// shows as such, never as another model.
export function ModelSelect({ models, value, onChange, disabled, id, "aria-label": ariaLabel }: ModelSelectProps) {
  const { downloaded, models: all } = useStore(models);
  const missing = !downloaded.some((m) => m.id === value);
  const label = all.find((m) => m.id === value)?.label ?? value;
  return (
    <select id={id} aria-label={ariaLabel} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {missing ? (
        <option value={value} disabled>
          {label} (not downloaded)
        </option>
      ) : null}
      {downloaded.map((m) => (
        <option key={m.id} value={m.id}>
          {m.label}
        </option>
      ))}
    </select>
  );
}
