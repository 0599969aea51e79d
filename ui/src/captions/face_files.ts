// Build-time reading of the caption faces the fast export ships (shipped_faces.json, which
// scripts/extract-fonts unpacks for the subtitle renderer): each face's full name and the
// metrics that size it, taken from its own font file. The ASS writer imports them as the
// module "virtual:shipped-faces"; the system faces that draw the scripts the caption faces
// lack (script_faces.json, which extract-fonts copies beside them) as "virtual:script-faces".
import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";

export interface ShippedFace {
  family: string;
  weight: number;
  // The name-table full name: the subtitle renderer selects exactly this face by it.
  name: string;
  unitsPerEm: number;
  // hhea: the line box the web view lays a caption row out with.
  ascender: number;
  descender: number;
  // OS/2 usWin*: libass fills the script's Fontsize with winAscent + winDescent.
  winAscent: number;
  winDescent: number;
  // The space's advance: the script widens its spaces to the preview's word gap.
  spaceAdvance: number;
}

// A face that draws the words of one script (a Unicode script name, as in \p{Script=…}).
export interface ScriptFace extends ShippedFace {
  script: string;
}

interface ScriptManifest {
  folder: string;
  faces: { script: string; family: string; stem: string }[];
  weights: Record<string, string>;
}

interface FaceEntry {
  package: string;
  stem: string;
  weights: number[];
  subsets: string[];
}

const MODULE_ID = "virtual:shipped-faces";
const SCRIPT_MODULE_ID = "virtual:script-faces";
const MANIFEST = new URL("./shipped_faces.json", import.meta.url).pathname;
const SCRIPT_MANIFEST = new URL("./script_faces.json", import.meta.url).pathname;
const MODULES = new URL("../../node_modules/", import.meta.url).pathname;

// The tables of a plain OpenType file.
function sfnt_tables(data: Buffer): Map<string, Buffer> {
  const tables = new Map<string, Buffer>();
  for (let i = 0; i < data.readUInt16BE(4); i++) {
    const at = 12 + 16 * i;
    const offset = data.readUInt32BE(at + 8);
    tables.set(data.toString("latin1", at, at + 4), data.subarray(offset, offset + data.readUInt32BE(at + 12)));
  }
  return tables;
}

// A WOFF file's tables, or a plain one's.
function font_tables(data: Buffer): Map<string, Buffer> {
  if (data.readUInt32BE(0) !== 0x774f4646) return sfnt_tables(data);
  const tables = new Map<string, Buffer>();
  for (let i = 0; i < data.readUInt16BE(12); i++) {
    const at = 44 + 20 * i;
    const tag = data.toString("latin1", at, at + 4);
    const [offset, compLength, origLength] = [4, 8, 12].map((o) => data.readUInt32BE(at + o));
    const raw = data.subarray(offset, offset + compLength);
    tables.set(tag, compLength < origLength ? inflateSync(raw) : raw);
  }
  return tables;
}

function table(tables: Map<string, Buffer>, tag: string): Buffer {
  const t = tables.get(tag);
  if (!t) throw new Error(`font without a ${tag} table`);
  return t;
}

// The Windows-platform full name (name ID 4), as libass reads it.
function full_name(name: Buffer): string {
  const count = name.readUInt16BE(2);
  const strings = name.readUInt16BE(4);
  for (let i = 0; i < count; i++) {
    const at = 6 + 12 * i;
    if (name.readUInt16BE(at) !== 3 || name.readUInt16BE(at + 6) !== 4) continue;
    const start = strings + name.readUInt16BE(at + 10);
    const utf16 = Buffer.from(name.subarray(start, start + name.readUInt16BE(at + 8)));
    return utf16.swap16().toString("utf16le");
  }
  throw new Error("font without a full name");
}

// The glyph of a character in a format 4 (Unicode BMP) subtable of the cmap.
function glyph_of(cmap: Buffer, code: number): number {
  for (let i = 0; i < cmap.readUInt16BE(2); i++) {
    const at = 4 + 8 * i;
    const sub = cmap.readUInt32BE(at + 4);
    if (cmap.readUInt16BE(at) !== 3 || cmap.readUInt16BE(sub) !== 4) continue;
    const segs = cmap.readUInt16BE(sub + 6) / 2;
    const ends = sub + 14;
    const starts = ends + 2 * segs + 2;
    const deltas = starts + 2 * segs;
    const offsets = deltas + 2 * segs;
    for (let k = 0; k < segs; k++) {
      if (cmap.readUInt16BE(ends + 2 * k) < code) continue;
      const start = cmap.readUInt16BE(starts + 2 * k);
      if (start > code) break;
      const delta = cmap.readUInt16BE(deltas + 2 * k);
      const offset = cmap.readUInt16BE(offsets + 2 * k);
      if (offset === 0) return (code + delta) & 0xffff;
      const glyph = cmap.readUInt16BE(offsets + 2 * k + offset + 2 * (code - start));
      return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
    }
  }
  throw new Error("font without a Unicode cmap for the space");
}

function advance_of(hhea: Buffer, hmtx: Buffer, glyph: number): number {
  const metrics = hhea.readUInt16BE(34);
  return hmtx.readUInt16BE(4 * Math.min(glyph, metrics - 1));
}

export function read_face(family: string, weight: number, file: string): ShippedFace {
  const tables = font_tables(readFileSync(file));
  const hhea = table(tables, "hhea");
  const os2 = table(tables, "OS/2");
  return {
    family,
    weight,
    name: full_name(table(tables, "name")),
    unitsPerEm: table(tables, "head").readUInt16BE(18),
    ascender: hhea.readInt16BE(4),
    descender: hhea.readInt16BE(6),
    winAscent: os2.readUInt16BE(74),
    winDescent: os2.readUInt16BE(76),
    spaceAdvance: advance_of(hhea, table(tables, "hmtx"), glyph_of(table(tables, "cmap"), 0x20)),
  };
}

// One record per face, from its Latin file: every subset file of a face carries the same
// names and metrics.
export function read_shipped_faces(): ShippedFace[] {
  const manifest = JSON.parse(readFileSync(MANIFEST, "utf8")) as Record<string, FaceEntry>;
  return Object.entries(manifest).flatMap(([family, entry]) =>
    entry.weights.map((weight) =>
      read_face(family, weight, `${MODULES}${entry.package}/files/${entry.stem}-latin-${weight}-normal.woff`),
    ),
  );
}

export function read_script_faces(): ScriptFace[] {
  const manifest = JSON.parse(readFileSync(SCRIPT_MANIFEST, "utf8")) as ScriptManifest;
  return manifest.faces.flatMap(({ script, family, stem }) =>
    Object.entries(manifest.weights).map(([weight, style]) => ({
      script,
      ...read_face(family, Number(weight), `${manifest.folder}/${stem}-${style}.ttf`),
    })),
  );
}

// The Vite plugin that serves the faces as modules.
export function shipped_faces() {
  const modules: Record<string, () => ShippedFace[]> = {
    [MODULE_ID]: read_shipped_faces,
    [SCRIPT_MODULE_ID]: read_script_faces,
  };
  return {
    name: "shipped-faces",
    resolveId: (id: string) => (Object.hasOwn(modules, id) ? "\0" + id : null),
    load: (id: string) =>
      id.startsWith("\0") && Object.hasOwn(modules, id.slice(1))
        ? `export default ${JSON.stringify(modules[id.slice(1)]())};`
        : null,
  };
}
