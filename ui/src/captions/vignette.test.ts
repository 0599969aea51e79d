import { describe, expect, it } from "vitest";
import { VIGNETTE, vignette_alpha, vignette_css } from "./vignette";

describe("the vignette's description", () => {
  it("is the preview's gradient", () => {
    expect(vignette_css()).toBe("radial-gradient(120% 90% at 50% 40%, rgba(0,0,0,0) 45%, rgba(0,0,0,0.55) 100%)");
    expect(VIGNETTE.stops.map(([at]) => at)).toEqual([...VIGNETTE.stops.map(([at]) => at)].sort((a, b) => a - b));
  });

  // The ellipse's radii follow each side: 1.2 of the width across, 0.9 of the height down.
  it.each([
    ["the centre", 540, 768, 0],
    ["inside the first stop", 540 + 0.4 * 1296, 768, 0],
    ["half way between the stops, across", 540 + 0.725 * 1296, 768, 0.275],
    ["half way between the stops, down", 540, 768 + 0.725 * 1728, 0.275],
    ["the bottom edge's middle", 540, 1920, (0.55 * (1152 / 1728 - 0.45)) / 0.55],
    ["on the ellipse", 540 + 1296, 768, 0.55],
    ["beyond it", 540 + 2000, 768, 0.55],
  ])("darkens %s of a 1080 x 1920 frame by the stops", (_, x, y, alpha) => {
    expect(vignette_alpha(x, y, 1080, 1920)).toBeCloseTo(alpha, 9);
  });

  it("darkens the corners of a portrait and a landscape frame alike, in their own proportions", () => {
    expect(vignette_alpha(0, 0, 1080, 1920)).toBeCloseTo(vignette_alpha(0, 0, 1920, 1080), 12);
    expect(vignette_alpha(0, 1920, 1080, 1920)).toBeGreaterThan(vignette_alpha(0, 0, 1080, 1920));
  });
});
