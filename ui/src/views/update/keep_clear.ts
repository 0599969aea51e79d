// The card floats over the screens' bottom right corner. While it shows, the screens keep
// room for it below their content (the --update-card-space property), and a control that
// takes the focus under it is scrolled out from under it.

import { type RefObject, useEffect } from "react";

const GAP_PX = 16;

function scroll_parent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return document.scrollingElement as HTMLElement | null;
}

export function useKeepClear(card: RefObject<HTMLElement | null>, shown: boolean) {
  useEffect(() => {
    const el = card.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const reserve = () => root.style.setProperty("--update-card-space", `${el.offsetHeight + 2 * GAP_PX}px`);
    reserve();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reserve);
    observer?.observe(el);
    const onFocus = (e: FocusEvent) => {
      const target = e.target;
      if (!(target instanceof HTMLElement) || el.contains(target)) return;
      const r = target.getBoundingClientRect();
      const c = el.getBoundingClientRect();
      if (r.bottom <= c.top || r.top >= c.bottom || r.right <= c.left || r.left >= c.right) return;
      scroll_parent(target)?.scrollBy({ top: r.bottom - c.top + GAP_PX });
    };
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("focusin", onFocus);
      observer?.disconnect();
      root.style.removeProperty("--update-card-space");
    };
  }, [card, shown]);
}
