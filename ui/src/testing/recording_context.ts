// A 2D context that records what is drawn, for tests: a fixed advance per character, and a
// face whose ascent and descent are 0.8 and 0.2 of the font size.

import type { CaptionContext } from "../captions/render";

export interface DrawCall {
  op: string;
  args: unknown[];
  font: string;
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  letterSpacing: string;
  direction: CanvasDirection;
  shadowColor: string;
  shadowBlur: number;
  shadowOffsetY: number;
  transform: number[];
}

type State = Omit<DrawCall, "op" | "args">;

export class RecordingContext implements CaptionContext {
  calls: DrawCall[] = [];
  font = "10px sans-serif";
  fillStyle: unknown = "#000000";
  strokeStyle: unknown = "#000000";
  lineWidth = 1;
  lineJoin: CanvasLineJoin = "miter";
  textAlign: CanvasTextAlign = "start";
  textBaseline: CanvasTextBaseline = "alphabetic";
  letterSpacing = "0px";
  direction: CanvasDirection = "inherit";
  shadowColor = "rgba(0, 0, 0, 0)";
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  // Scale and translation only: [sx, sy, tx, ty].
  transform = [1, 1, 0, 0];
  private stack: State[] = [];

  constructor(private readonly charWidth = 10) {}

  private state(): State {
    return {
      font: this.font,
      fillStyle: this.fillStyle,
      strokeStyle: this.strokeStyle,
      lineWidth: this.lineWidth,
      letterSpacing: this.letterSpacing,
      direction: this.direction,
      shadowColor: this.shadowColor,
      shadowBlur: this.shadowBlur,
      shadowOffsetY: this.shadowOffsetY,
      transform: [...this.transform],
    };
  }

  private record(op: string, ...args: unknown[]) {
    this.calls.push({ op, args, ...this.state() });
  }

  save() {
    this.stack.push(this.state());
  }
  restore() {
    const s = this.stack.pop();
    if (s) Object.assign(this, s);
  }
  translate(x: number, y: number) {
    const [sx, sy, tx, ty] = this.transform;
    this.transform = [sx, sy, tx + sx * x, ty + sy * y];
  }
  scale(x: number, y: number) {
    const [sx, sy, tx, ty] = this.transform;
    this.transform = [sx * x, sy * y, tx, ty];
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.record("fillRect", x, y, w, h);
  }
  fillText(text: string, x: number, y: number) {
    this.record("fillText", text, x, y);
  }
  strokeText(text: string, x: number, y: number) {
    this.record("strokeText", text, x, y);
  }
  measureText(text: string) {
    const px = Number(/([\d.]+)px/.exec(this.font)?.[1] ?? 10);
    return {
      width: [...text].length * this.charWidth,
      fontBoundingBoxAscent: 0.8 * px,
      fontBoundingBoxDescent: 0.2 * px,
    };
  }
  createRadialGradient(...args: number[]) {
    const stops: [number, string][] = [];
    const gradient = { args, stops, addColorStop: (o: number, c: string) => void stops.push([o, c]) };
    return gradient;
  }
  ops(): string[] {
    return this.calls.map((c) => c.op);
  }
}
