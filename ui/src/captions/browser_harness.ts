// Runs the caption engine in headless Chromium for the end-to-end suites: the engine is
// bundled into one script, and the page loads the built interface's stylesheet and fonts.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { type Browser, type Page, chromium } from "playwright-core";
import { build } from "vite";

const HERE = new URL(".", import.meta.url).pathname;
const DIST = new URL("../../dist/", import.meta.url).pathname;
const ORIGIN = "http://quillet.test";
const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const TYPES: Record<string, string> = {
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".html": "text/html",
};

async function bundle_engine(): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "quillet-bundle-"));
  try {
    const entry = join(dir, "entry.ts");
    const modules = ["style", "timing", "animation", "render", "exact_export", "fast_export", "ass", "../ipc/index"];
    writeFileSync(entry, modules.map((m) => `export * from ${JSON.stringify(join(HERE, m + ".ts"))};`).join("\n"));
    const out = await build({
      configFile: false,
      logLevel: "silent",
      root: dir,
      build: { write: false, minify: false, lib: { entry, formats: ["iife"], name: "Captions" } },
    });
    const result = Array.isArray(out) ? out[0] : out;
    if (!("output" in result)) throw new Error("unexpected build result");
    return result.output[0].type === "chunk" ? result.output[0].code : "";
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export interface CaptionsPage {
  browser: Browser;
  page: Page;
  close(): Promise<void>;
}

// A page with the engine as the global `Captions` and the caption faces loaded.
export async function open_captions_page(): Promise<CaptionsPage> {
  const code = await bundle_engine();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  const page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/") {
      await route.fulfill({
        contentType: "text/html",
        body: '<!doctype html><html><head><link rel="stylesheet" href="/assets/style.css"></head><body></body></html>',
      });
      return;
    }
    try {
      const body = readFileSync(join(DIST, path));
      await route.fulfill({ body, contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  await page.goto(`${ORIGIN}/`);
  await page.addScriptTag({ content: code });
  await page.evaluate(async () => {
    const faces = ["Anton", "Bebas Neue", "Archivo Black", "Oswald Variable", "Montserrat Variable", "Inter Variable"];
    await Promise.all(faces.flatMap((f) => [document.fonts.load(`400 32px "${f}"`, "Ag"), document.fonts.load(`900 32px "${f}"`, "Ag")]));
  });
  return { browser, page, close: () => browser.close() };
}
