// The model catalogue as list_models answers it on a fresh installation.

import type { ModelStatus } from "../ipc/models";

const ROWS: Array<[string, string, number, boolean]> = [
  ["tiny", "Tiny", 77_691_713, false],
  ["base", "Base", 147_951_465, false],
  ["small", "Small", 487_601_967, false],
  ["medium", "Medium", 1_533_763_059, false],
  ["large-v3-turbo", "Large (Turbo)", 1_624_555_275, false],
  ["tiny.en", "Tiny (English)", 77_704_715, true],
  ["base.en", "Base (English)", 147_964_211, true],
  ["small.en", "Small (English)", 487_614_201, true],
];

export function catalogue(changes: Record<string, Partial<ModelStatus>> = {}): ModelStatus[] {
  return ROWS.map(([id, label, sizeBytes, englishOnly]) => ({
    id,
    label,
    blurb: `${label} blurb`,
    filename: `ggml-${id}.bin`,
    sizeBytes,
    sha256: "0".repeat(64),
    englishOnly,
    downloaded: false,
    partialBytes: 0,
    damaged: false,
    ...changes[id],
  }));
}
