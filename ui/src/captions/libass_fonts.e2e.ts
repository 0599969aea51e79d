// The shipped fonts folder as the subtitle renderer sees it: every family the ASS script
// names must resolve to a shipped face, since libass falls back silently to another font.
// Needs the build (build/bin/ffmpeg and build/bin/fonts).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { LIBASS_FAMILIES, ass_face, build_ass } from "./ass";
import { CAPTION_FONTS, DEFAULT_CAPTION_STYLE } from "./style";

const BIN = new URL("../../../build/bin/", import.meta.url).pathname;
const FFMPEG = join(BIN, "ffmpeg");
const FONTS = join(BIN, "fonts");
if (!existsSync(FFMPEG) || !existsSync(FONTS))
  throw new Error("build/bin/ffmpeg and build/bin/fonts are missing: run scripts/build.sh");
const work = mkdtempSync(join(tmpdir(), "quillet-fonts-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const alnum = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

function selected_fonts(fontFamily: string, text: string, fontWeight = DEFAULT_CAPTION_STYLE.fontWeight): string[] {
  const style = { ...DEFAULT_CAPTION_STYLE, fontFamily, fontWeight };
  const phrases = [{ words: [{ text, start: 0, end: 1 }], startMs: 0, endMs: 1000 }];
  const script = join(work, "s.ass");
  writeFileSync(script, build_ass(phrases, style, { width: 320, height: 240, families: LIBASS_FAMILIES }));
  const run = spawnSync(
    FFMPEG,
    [
      "-hide_banner",
      "-nostdin",
      "-v",
      "debug",
      "-f",
      "lavfi",
      "-i",
      "color=c=black:s=320x240:d=0.1",
      "-vf",
      `ass=${script}:fontsdir=${FONTS}:shaping=complex`,
      "-frames:v",
      "1",
      "-f",
      "null",
      "-",
    ],
    { encoding: "utf8" },
  );
  expect(run.status).toBe(0);
  return [...run.stderr.matchAll(/fontselect: \((.*?), \d+, \d+\) -> ([^,]+),/g)].map((m) => `${m[1]} -> ${m[2]}`);
}

describe("caption fonts folder", () => {
  const embedded = CAPTION_FONTS.slice(0, 6);

  it.each(embedded)("$label resolves to a shipped face", ({ value }) => {
    const picks = selected_fonts(value, "Hello");
    expect(picks.length).toBeGreaterThan(0);
    for (const pick of picks) {
      const [family, face] = pick.split(" -> ");
      expect(alnum(face).startsWith(alnum(family)), pick).toBe(true);
    }
  });

  // Each weight the style panel offers, named by the face nearest it.
  it.each([
    ["Oswald", CAPTION_FONTS[3].value, [200, 450, 700]],
    ["Montserrat", CAPTION_FONTS[4].value, [100, 400, 550, 800]],
    ["Inter", CAPTION_FONTS[5].value, [300, 600, 950]],
  ])("%s resolves to its face at each weight", (_label, value, weights) => {
    for (const weight of weights) {
      const face = ass_face(value, weight, LIBASS_FAMILIES).name;
      const picks = selected_fonts(value, "Hello", weight);
      expect(picks.length).toBeGreaterThan(0);
      for (const pick of picks) expect(alnum(pick.split(" -> ")[1]), pick).toBe(alnum(face));
    }
  });

  it.each([
    ["Inter", '"Inter Variable", system-ui, sans-serif', "Привет"],
    ["Montserrat", '"Montserrat Variable", system-ui, sans-serif', "Tiếng"],
    ["Anton", '"Anton", Impact, sans-serif', "Łódź"],
  ])("%s covers %s from its other subsets", (_label, value, text) => {
    for (const pick of selected_fonts(value, text)) {
      const [family, face] = pick.split(" -> ");
      expect(alnum(face).startsWith(alnum(family)), pick).toBe(true);
    }
  });
});

describe("faces of the scripts the caption faces lack", () => {
  // libass names the face a word asks for and the face it took: the script's Noto face at
  // the weight the web view takes, never a fallback of its own choosing (DejaVu).
  it.each([
    ["Hebrew", "שלום", 900, "Noto Sans Hebrew Bold"],
    ["Arabic", "مرحبا", 900, "Noto Sans Arabic Bold"],
    ["Persian", "سلام", 400, "Noto Sans Arabic Regular"],
    ["Hindi", "नमस्ते", 700, "Noto Sans Devanagari Bold"],
    ["Bengali", "বাংলা", 900, "Noto Sans Bengali Bold"],
    ["Tamil", "தமிழ்", 500, "Noto Sans Tamil Regular"],
    ["Thai", "สวัสดี", 900, "Noto Sans Thai Bold"],
  ])("a %s word is drawn in its Noto face", (_label, text, weight, face) => {
    const picks = selected_fonts(DEFAULT_CAPTION_STYLE.fontFamily, text, weight);
    const theirs = picks.filter((p) => p.startsWith(face));
    expect(theirs.length, picks.join("; ")).toBeGreaterThan(0);
    for (const pick of theirs) expect(alnum(pick.split(" -> ")[1]), pick).toBe(alnum(face));
  });
});
