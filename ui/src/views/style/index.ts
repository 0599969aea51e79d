export { PresetsPanel } from "./PresetsPanel";
export { ACCENT_SWATCHES, StylePanel } from "./StylePanel";
export { StyleField } from "./StyleField";
