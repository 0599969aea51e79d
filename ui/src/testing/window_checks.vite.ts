// Builds testing/window_checks.tsx into one script (and its stylesheet) that the window
// suites inject into the running application: `npx vite build --config <this file>`.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { shipped_faces } from "../captions/face_files";

export default defineConfig({
  mode: "production",
  // The export clients write the fast export's script, which names the shipped faces.
  plugins: [shipped_faces()],
  logLevel: "warn",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  oxc: { jsx: { runtime: "automatic", development: false } },
  build: {
    outDir: fileURLToPath(new URL("../../../build/window-checks", import.meta.url)),
    emptyOutDir: true,
    minify: false,
    lib: {
      entry: fileURLToPath(new URL("./window_checks.tsx", import.meta.url)),
      formats: ["iife"],
      name: "QuilletChecks",
      fileName: () => "checks.js",
      cssFileName: "checks",
    },
  },
});
