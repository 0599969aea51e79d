// The faces that draw the scripts the caption faces lack (Arabic, Hebrew, Devanagari,
// Bengali, Tamil, Thai): a word with a letter of such a script is drawn whole in that
// script's face, at the caption size, by the preview, the exact export and the fast export
// alike, rather than in whatever face each renderer would fall back to.

import SCRIPT_FACES from "virtual:script-faces";
import type { ScriptFace } from "./face_files";

const SCRIPTS = [...new Set(SCRIPT_FACES.map((f) => f.script))].map((script) => ({
  family: SCRIPT_FACES.find((f) => f.script === script)!.family,
  letter: new RegExp(`\\p{Script=${script}}`, "u"),
}));
// One search of each word for a letter of any of them.
const ANY_SCRIPT = new RegExp(SCRIPTS.map((s) => s.letter.source).join("|"), "u");

// The script face family of the first letter in `text` that the caption faces lack, if any.
export function script_family(text: string): string | undefined {
  const found = ANY_SCRIPT.exec(text);
  return found ? SCRIPTS.find((s) => s.letter.test(found[0]))?.family : undefined;
}

// The CSS family list a word is drawn with: its script's face first, then the style's list.
export function word_font_family(text: string, fontFamily: string): string {
  const family = script_family(text);
  return family ? `"${family}", ${fontFamily}` : fontFamily;
}

// The face of a family that the web view takes for a CSS weight (the CSS font matching
// rule), which the fast export's script then names, so that both draw the same file.
export function matched_face(faces: readonly ScriptFace[], weight: number): ScriptFace | undefined {
  const heavier = faces.filter((f) => f.weight >= weight).sort((a, b) => a.weight - b.weight);
  const lighter = faces.filter((f) => f.weight < weight).sort((a, b) => b.weight - a.weight);
  if (weight > 500) return heavier[0] ?? lighter[0];
  if (weight >= 400) return heavier.find((f) => f.weight <= 500) ?? lighter[0] ?? heavier[0];
  return faces.filter((f) => f.weight <= weight).sort((a, b) => b.weight - a.weight)[0] ?? heavier[0];
}

export function script_face(text: string, weight: number): ScriptFace | undefined {
  const family = script_family(text);
  return family
    ? matched_face(
        SCRIPT_FACES.filter((f) => f.family === family),
        weight,
      )
    : undefined;
}
