// An OffscreenCanvas stand-in for exports run in tests: it records the drawing and reads
// back blank frames of the right size.
import { vi } from "vitest";
import { RecordingContext } from "./recording_context";

class ReadBackContext extends RecordingContext {
  constructor(readonly canvas: FakeOffscreenCanvas) {
    super();
  }
  clearRect() {}
  drawImage() {}
  beginPath() {}
  rect() {}
  clip() {}
  getImageData(_x: number, _y: number, w: number, h: number) {
    return { data: new Uint8ClampedArray(w * h * 4) };
  }
}

class FakeOffscreenCanvas {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  getContext() {
    return new ReadBackContext(this);
  }
}

// Undone by vi.unstubAllGlobals().
export function install_fake_canvas(): void {
  vi.stubGlobal("OffscreenCanvas", FakeOffscreenCanvas);
}
