// The embedded caption faces: families, weights, subsets, unicode ranges and sources.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";

const require = createRequire(import.meta.url);
const read = (path: string) => readFileSync(require.resolve(path), "utf8");
const entry = readFileSync(new URL("./fonts.css", import.meta.url), "utf8");
const anton = read("@fontsource/anton/index.css");
const archivoBlack = read("@fontsource/archivo-black/index.css");
const bebasNeue = read("@fontsource/bebas-neue/index.css");
const inter = read("@fontsource-variable/inter/index.css");
const montserrat = read("@fontsource-variable/montserrat/index.css");
const oswald = read("@fontsource-variable/oswald/index.css");

const RANGES: Record<string, string> = {
  latin:
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
  "latin-ext":
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF",
  vietnamese:
    "U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB",
  cyrillic: "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116",
  "cyrillic-ext": "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F",
  greek: "U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF",
  "greek-ext": "U+1F00-1FFF",
};

const FAMILIES = [
  {
    css: inter,
    family: "Inter Variable",
    stem: "inter",
    weight: "100 900",
    subsets: ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    css: montserrat,
    family: "Montserrat Variable",
    stem: "montserrat",
    weight: "100 900",
    subsets: ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"],
  },
  {
    css: oswald,
    family: "Oswald Variable",
    stem: "oswald",
    weight: "200 700",
    subsets: ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"],
  },
  { css: anton, family: "Anton", stem: "anton", weight: "400", subsets: ["vietnamese", "latin-ext", "latin"] },
  { css: archivoBlack, family: "Archivo Black", stem: "archivo-black", weight: "400", subsets: ["latin-ext", "latin"] },
  { css: bebasNeue, family: "Bebas Neue", stem: "bebas-neue", weight: "400", subsets: ["latin-ext", "latin"] },
];

function rules(css: string) {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => {
    const props: Record<string, string> = {};
    for (const decl of m[1].split(";")) {
      const i = decl.indexOf(":");
      if (i > 0) props[decl.slice(0, i).trim()] = decl.slice(i + 1).trim();
    }
    return props;
  });
}

describe("embedded caption fonts", () => {
  it("takes all six families into the bundle", () => {
    for (const pkg of [
      "@fontsource/anton",
      "@fontsource/bebas-neue",
      "@fontsource/archivo-black",
      "@fontsource-variable/oswald",
      "@fontsource-variable/montserrat",
      "@fontsource-variable/inter",
    ]) {
      expect(entry).toContain(`@import "${pkg}/index.css";`);
    }
  });

  it.each(FAMILIES)(
    "$family: one swap rule per subset with its unicode range",
    ({ css, family, stem, weight, subsets }) => {
      const found = rules(css);
      expect(found.length).toBe(subsets.length);
      found.forEach((r, i) => {
        const subset = subsets[i];
        expect(r["font-family"]).toBe(`'${family}'`);
        expect(r["font-style"]).toBe("normal");
        expect(r["font-display"]).toBe("swap");
        expect(r["font-weight"]).toBe(weight);
        expect(r["unicode-range"].split(",").map((s) => s.trim())).toEqual(RANGES[subset].split(", "));
        const file = `./files/${stem}-${subset}-${weight === "400" ? "400" : "wght"}-normal`;
        expect(r.src).toBe(
          weight === "400"
            ? `url(${file}.woff2) format('woff2'), url(${file}.woff) format('woff')`
            : `url(${file}.woff2) format('woff2-variations')`,
        );
      });
    },
  );
});
