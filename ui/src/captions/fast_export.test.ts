import { afterEach, describe, expect, it } from "vitest";
import { set_transport } from "../ipc";
import { LIBASS_FAMILIES, build_ass } from "./ass";
import { install_fake_backend } from "../testing/fake_backend";
import { run_fast_export } from "./fast_export";
import { DEFAULT_CAPTION_STYLE } from "./style";
import { PUSHES_IN_FLIGHT } from "../testing/export_plan";

afterEach(() => set_transport(null));

const phrases = [{ words: [{ text: "hey", start: 0.5, end: 1 }], startMs: 500, endMs: 1000 }];
const request = {
  sourcePath: "/v/in.mov",
  outputPath: "/v/out.mp4",
  phrases,
  style: { ...DEFAULT_CAPTION_STYLE, fontFamily: '"Montserrat Variable", system-ui, sans-serif' },
  durationSec: 120,
  width: 1080,
  height: 1920,
  copyAudio: false,
};

describe("run_fast_export", () => {
  it("sends the script and the plan's bit rate, and reports progress messages", async () => {
    const progress: [number, string | null][] = [];
    const be = install_fake_backend({
      export_plan: () => ({ totalFrames: 3608, fps: 30, bitrate: 6_220_800, pushesInFlight: PUSHES_IN_FLIGHT }),
      export_fast: (call) => {
        const channel = be.channels.get(Number(String(call.args.onEvent).split(":")[1]))!;
        channel({ kind: "progress", progress: 0.25, speed: "3.1x" });
        channel({ kind: "progress", progress: 0.5 });
        channel({ kind: "progress", progress: 0.75, speed: null });
        channel({ kind: "done", outputPath: "/v/out.mp4" });
        return "/v/out.mp4";
      },
    });
    const out = await run_fast_export({ ...request, onProgress: (f, s) => progress.push([f, s]) });
    expect(out).toBe("/v/out.mp4");
    expect(be.calls[0].args).toEqual({ durationSec: 120, width: 1080, height: 1920 });
    const args = be.calls[1].args as { request: Record<string, unknown>; onEvent: string };
    expect(Object.keys(args.request)).toEqual([
      "sourcePath",
      "outputPath",
      "ass",
      "width",
      "height",
      "durationSec",
      "copyAudio",
      "bitrate",
      "showVignette",
      "showProgressBar",
      "accentColor",
    ]);
    expect(args.request).toMatchObject({
      sourcePath: "/v/in.mov",
      bitrate: 6_220_800,
      copyAudio: false,
      showVignette: true,
      showProgressBar: true,
      accentColor: "#ffe14d",
    });
    expect(args.request.ass).toBe(
      build_ass(phrases, request.style, { width: 1080, height: 1920, families: LIBASS_FAMILIES }),
    );
    // Montserrat at the default weight, 900: its Black face.
    expect(args.request.ass).toContain("Style: Quillet,Montserrat Black,");
    expect(args.onEvent).toMatch(/^__CHANNEL__:\d+$/);
    expect(progress).toEqual([
      [0, null],
      [0.25, "3.1x"],
      [0.5, null],
      [0.75, null],
    ]);
  });

  it("fails with the back end's text", async () => {
    install_fake_backend({
      export_plan: () => ({ totalFrames: 1, fps: 30, bitrate: 2_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
      export_fast: () => {
        throw "The bundled caption fonts are missing — run scripts/extract-fonts";
      },
    });
    await expect(run_fast_export(request)).rejects.toBe(
      "The bundled caption fonts are missing — run scripts/extract-fonts",
    );
  });
});
