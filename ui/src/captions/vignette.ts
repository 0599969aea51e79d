// The vignette: black over the picture, its opacity growing along an ellipse's radius. The
// preview, the exact export and the fast export's mask (made by the back end, which reads
// vignette.json when it is built) all draw it from this one description.

import SHAPE from "./vignette.json";

export interface Vignette {
  // The ellipse's centre and radii, in fractions of the frame's width and height.
  centre: readonly [number, number];
  radii: readonly [number, number];
  // [offset along the radius (0 at the centre, 1 on the ellipse), opacity of black], in order.
  stops: readonly (readonly [number, number])[];
}

export const VIGNETTE = SHAPE as unknown as Vignette;

const percent = (x: number) => `${+(x * 100).toFixed(4)}%`;
const black = (alpha: number) => `rgba(0,0,0,${alpha})`;

export function vignette_css(v: Vignette = VIGNETTE): string {
  const stops = v.stops.map(([at, alpha]) => `${black(alpha)} ${percent(at)}`).join(", ");
  return `radial-gradient(${percent(v.radii[0])} ${percent(v.radii[1])} at ${percent(v.centre[0])} ${percent(v.centre[1])}, ${stops})`;
}

// The opacity of black at (x, y) of a width x height frame.
export function vignette_alpha(x: number, y: number, width: number, height: number, v: Vignette = VIGNETTE): number {
  const d = Math.hypot(
    (x - v.centre[0] * width) / (v.radii[0] * width),
    (y - v.centre[1] * height) / (v.radii[1] * height),
  );
  const stops = v.stops;
  if (d <= stops[0][0]) return stops[0][1];
  for (let i = 1; i < stops.length; i++) {
    const [a, pa] = stops[i - 1];
    const [b, pb] = stops[i];
    if (d <= b) return pa + ((pb - pa) * (d - a)) / (b - a);
  }
  return stops[stops.length - 1][1];
}
