import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { shipped_faces } from "./src/captions/face_files";

// One page, one script bundle and one stylesheet: the shell embeds dist/ into the executable.
export default defineConfig({
  plugins: [react(), shipped_faces()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index.js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    globals: true,
    // Engine and store tests run in Node; component tests (.test.tsx) in a DOM.
    projects: [
      { extends: true, test: { name: "unit", environment: "node", include: ["src/**/*.test.ts"] } },
      {
        extends: true,
        test: {
          name: "dom",
          environment: "jsdom",
          include: ["src/**/*.test.tsx"],
          setupFiles: ["src/testing/dom_setup.ts"],
          // Rendering in jsdom is slow on a busy machine; a timeout here is never the fault under test.
          testTimeout: 20_000,
        },
      },
    ],
  },
});
