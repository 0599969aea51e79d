// The page's one polite live region: the starts, ends and failures of long work are read out
// from here, wherever the focus is and whichever screen shows.

import { StateHolder, useStore } from "../../stores/state";

// Messages that come this close together are read as one, so none replaces another unheard.
const TOGETHER_MS = 500;

class Announcer extends StateHolder<{ text: string }> {
  private at = -Infinity;

  constructor() {
    super({ text: "" });
  }

  readonly say = (message: string): void => {
    const now = performance.now();
    const { text } = this.getState();
    this.setState({ text: now - this.at < TOGETHER_MS && text !== "" ? `${text} ${message}` : message });
    this.at = now;
  };
}

export const announcer = new Announcer();
export const announce = announcer.say;

// Rendered once, by the root view.
export function LiveRegion() {
  const { text } = useStore(announcer);
  return (
    <div className="visually-hidden dt-announcer" role="status" aria-live="polite" aria-atomic="true">
      {text}
    </div>
  );
}
