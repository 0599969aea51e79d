import { defineConfig } from "vitest/config";
import { shipped_faces } from "./src/captions/face_files";

// Suites that need the build's output (bin/, fonts, dist/), real ffmpeg or headless Chromium;
// scripts/test.d runs them after the build.
export default defineConfig({
  plugins: [shipped_faces()],
  test: {
    environment: "node",
    include: ["src/**/*.e2e.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
