// Where a caption line sits in the frame. The preview lays its row out with CSS from these
// fractions; the exact export's canvas and the fast export's script put the baseline where
// that row's baseline falls.

import type { CaptionStyle } from "./style";

export const DESIGN_HEIGHT = 1920;
// The side margin of left- and right-aligned lines, of the frame width.
export const EDGE_MARGIN = 0.06;
// The preview row's line height, in em of the caption font.
export const LINE_HEIGHT = 1.05;

const TOP = 0.12;
const CENTRE = 0.5;
const BOTTOM = 0.86;

// The row's edge that is held at a fraction of the frame height from the top.
export interface RowAnchor {
  edge: "top" | "middle" | "bottom";
  fraction: number;
}

export function row_anchor(style: CaptionStyle): RowAnchor {
  switch (style.position) {
    case "top":
      return { edge: "top", fraction: TOP };
    case "center":
      return { edge: "middle", fraction: CENTRE };
    case "custom":
      return { edge: "middle", fraction: style.customYPct / 100 };
    default:
      return { edge: "bottom", fraction: BOTTOM };
  }
}

export type RowAlign = "left" | "center" | "right";

// Only a custom position takes the style's alignment; rows are centred otherwise.
export function row_align(style: CaptionStyle): RowAlign {
  if (style.position !== "custom") return "center";
  if (style.align === "left" || style.align === "right") return style.align;
  return "center";
}

// The x at which a line `total` pixels wide begins.
export function line_start_x(align: RowAlign, width: number, total: number): number {
  const margin = EDGE_MARGIN * width;
  if (align === "left") return margin;
  if (align === "right") return width - margin - total;
  return (width - total) / 2;
}

// A face's ascent and descent (both positive), in em: the web view centres them in the
// line box, so they fix where the baseline falls in the row.
export interface LineMetrics {
  ascent: number;
  descent: number;
}

// For a face whose metrics are unknown.
export const TYPICAL_LINE_METRICS: LineMetrics = { ascent: 0.9, descent: 0.25 };

export function baseline_y(style: CaptionStyle, height: number, fontPx: number, metrics: LineMetrics): number {
  const { edge, fraction } = row_anchor(style);
  const half = (LINE_HEIGHT / 2) * fontPx;
  const y = fraction * height;
  const middle = edge === "top" ? y + half : edge === "bottom" ? y - half : y;
  return middle + ((metrics.ascent - metrics.descent) / 2) * fontPx;
}
