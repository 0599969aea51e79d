// Draws single frames of the caption preview into a page element, synchronously, for the
// suites that compare it with the exported frame or time it in a real browser.
import { flushSync } from "react-dom";
import { type Root, createRoot } from "react-dom/client";
import { CompositionFrame, type VideoConfig } from "../player";
import { CaptionComposition, type CaptionCompositionProps } from "../views/preview/CaptionComposition";

const roots = new WeakMap<HTMLElement, Root>();

export function draw_preview_frame(
  el: HTMLElement,
  frame: number,
  config: VideoConfig,
  props: CaptionCompositionProps,
): void {
  let root = roots.get(el);
  if (!root) roots.set(el, (root = createRoot(el)));
  const r = root;
  flushSync(() =>
    r.render(
      <CompositionFrame frame={frame} config={config}>
        <CaptionComposition {...props} />
      </CompositionFrame>,
    ),
  );
}
