// Runs the caption engine in headless Chromium for the end-to-end suites: the engine is
// bundled into one script, and a loopback server gives the page the built interface's
// stylesheet and fonts and, when asked, a bridge to a back end.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { type IncomingMessage, type Server, type ServerResponse, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { type Browser, type Page, chromium } from "playwright-core";
import { build } from "vite";
import { shipped_faces } from "../captions/face_files";
import type { Transport } from "../ipc";

const ENGINE = new URL("../captions/", import.meta.url).pathname;
const ENGINE_MODULES = ["style", "timing", "animation", "render", "exact_export", "fast_export", "ass", "../ipc/index"];
const DIST = new URL("../../dist/", import.meta.url).pathname;
const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const TYPES: Record<string, string> = { ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };
const PAGE = '<!doctype html><html><head><link rel="stylesheet" href="/assets/style.css"></head><body></body></html>';

async function bundle_engine(extra: readonly string[]): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "quillet-bundle-"));
  try {
    const entry = join(dir, "entry.ts");
    const modules = [...ENGINE_MODULES, ...extra];
    const file = (m: string) => join(ENGINE, m.endsWith(".tsx") ? m : m + ".ts");
    writeFileSync(entry, modules.map((m) => `export * from ${JSON.stringify(file(m))};`).join("\n"));
    const out = await build({
      configFile: false,
      logLevel: "silent",
      root: dir,
      plugins: [shipped_faces()],
      // Modules that bring React along expect this to be replaced, as the app build does, and
      // their components compiled as the app's are.
      mode: "production",
      oxc: { jsx: { runtime: "automatic", development: false } },
      define: { "process.env.NODE_ENV": JSON.stringify("production") },
      build: {
        write: false,
        minify: false,
        lib: { entry, formats: ["iife"], name: "captions", cssFileName: "bundle" },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    if (!("output" in result) || result.output[0].type !== "chunk") throw new Error("unexpected build result");
    return result.output[0].code;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function read_body(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

// A bridge call: a command's JSON arguments, or a raw body with its headers, as a POST; the
// reply is {"ok": true, "value"} or {"ok": false, "error"}.
async function answer_bridge_call(req: IncomingMessage, res: ServerResponse, url: URL, backend: Transport) {
  const cmd = url.searchParams.get("cmd") ?? "";
  const body = await read_body(req);
  let reply: { ok: boolean; value?: unknown; error?: unknown };
  try {
    const value =
      url.pathname === "/bridge/raw"
        ? await backend.invokeRaw(cmd, body, JSON.parse(url.searchParams.get("headers") ?? "{}"))
        : await backend.invoke(cmd, JSON.parse(body.toString("utf8") || "{}"));
    reply = { ok: true, value: value ?? null };
  } catch (error) {
    reply = { ok: false, error };
  }
  res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(reply));
}

function serve(backend?: Transport): Promise<Server> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (backend && req.method === "POST" && url.pathname.startsWith("/bridge/")) {
      answer_bridge_call(req, res, url, backend).catch(() => res.writeHead(500).end());
      return;
    }
    if (url.pathname === "/") {
      res.writeHead(200, { "content-type": "text/html" }).end(PAGE);
      return;
    }
    const file = normalize(join(DIST, url.pathname));
    try {
      if (!file.startsWith(DIST)) throw new Error("outside dist");
      const data = readFileSync(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// What the page's global `captions` holds of ENGINE_MODULES (extra modules add their own).
export type PageEngine = typeof import("../captions/style") &
  typeof import("../captions/timing") &
  typeof import("../captions/animation") &
  typeof import("../captions/render") &
  typeof import("../captions/exact_export") &
  typeof import("../captions/fast_export") &
  typeof import("../captions/ass") &
  typeof import("../ipc/index");

export interface CaptionsPage {
  browser: Browser;
  page: Page;
  close(): Promise<void>;
}

// A page with the engine as the global `captions` and the caption faces loaded. With a
// backend, the page's bridge transport is installed and forwards every call to it. Extra
// modules (paths relative to the engine's folder, without ".ts", or a ".tsx" file) join the global.
export async function open_captions_page(backend?: Transport, extra: readonly string[] = []): Promise<CaptionsPage> {
  const code = await bundle_engine(extra);
  const server = await serve(backend);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  const close = async () => {
    await browser.close();
    await new Promise((r) => server.close(r));
  };
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
    await page.addScriptTag({ content: code });
    await page.evaluate(async (withBackend) => {
      const faces = [
        "Anton",
        "Bebas Neue",
        "Archivo Black",
        "Oswald Variable",
        "Montserrat Variable",
        "Inter Variable",
      ];
      await Promise.all(
        faces.flatMap((f) => [
          document.fonts.load(`400 32px "${f}"`, "Ag"),
          document.fonts.load(`900 32px "${f}"`, "Ag"),
        ]),
      );
      if (!withBackend) return;
      const call = async (url: string, body: BodyInit) => {
        const reply = await (await fetch(url, { method: "POST", body })).json();
        if (!reply.ok) throw reply.error;
        return reply.value;
      };
      const engine = (window as unknown as { captions: PageEngine }).captions;
      engine.set_transport({
        invoke: (cmd: string, args: unknown) =>
          call(`/bridge/invoke?cmd=${encodeURIComponent(cmd)}`, JSON.stringify(args)),
        // A Blob uploads several times faster than the typed array itself.
        invokeRaw: (cmd: string, body: Uint8Array<ArrayBuffer>, headers: Record<string, string>) =>
          call(
            `/bridge/raw?cmd=${encodeURIComponent(cmd)}&headers=${encodeURIComponent(JSON.stringify(headers))}`,
            new Blob([body]),
          ),
        listen: async () => () => {},
        registerChannel: () => {},
        unregisterChannel: () => {},
        convertFileSrc: (path: string) => path,
      });
    }, backend !== undefined);
    return { browser, page, close };
  } catch (err) {
    await close();
    throw err;
  }
}
