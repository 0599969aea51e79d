import { describe, expect, test } from "vitest";
import { ExportCancelled } from "../captions/exact_export";
import { error_text, is_cancelled } from "./errors";

describe("a failed call", () => {
  test.each<[string, unknown, string, boolean]>([
    ["the back end's cancel", "Cancelled", "Cancelled", true],
    ["a stopped export", new ExportCancelled(), "Export cancelled", true],
    ["a back-end failure", "ffmpeg failed: exit status 1", "ffmpeg failed: exit status 1", false],
    ["an interface error", new TypeError("boom"), "boom", false],
    ["no value", undefined, "undefined", false],
  ])("%s", (_, err, text, cancelled) => {
    expect(error_text(err)).toBe(text);
    expect(is_cancelled(err)).toBe(cancelled);
  });
});
