// The card floats over the screens' bottom right corner. While it shows, the screens keep
// its strip at the bottom of the window out of their scrolled areas (the
// --update-card-space property), so that it covers no control at any size.

import { type RefObject, useEffect } from "react";

const GAP_PX = 16;

export function useKeepClear(card: RefObject<HTMLElement | null>, shown: boolean) {
  useEffect(() => {
    const el = card.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const reserve = () => root.style.setProperty("--update-card-space", `${el.offsetHeight + 2 * GAP_PX}px`);
    reserve();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reserve);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      root.style.removeProperty("--update-card-space");
    };
  }, [card, shown]);
}
