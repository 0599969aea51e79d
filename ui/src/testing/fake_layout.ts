// The sizes jsdom does not lay out, for a virtualised list: a box that scrolls (any element
// whose inline style scrolls it) of a fixed height, as tall inside as its tallest sized
// content, rows of a fixed height, and scrolling that moves the box and tells its listeners,
// as a browser would. Returns the undo.

export function fake_scroll_layout(options: { boxPx: number; rowPx: number; rowClass: string }): () => void {
  const { boxPx, rowPx, rowClass } = options;
  const proto = HTMLElement.prototype;
  const saved = {
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
    scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight"),
    offsetHeight: Object.getOwnPropertyDescriptor(proto, "offsetHeight"),
    scrollTo: Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo"),
  };
  const scrolls = (el: Element) => el instanceof HTMLElement && /auto|scroll/.test(el.style.overflowY);
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return scrolls(this) ? boxPx : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      if (!scrolls(this)) return 0;
      const sized = [...this.querySelectorAll<HTMLElement>("[style*='height']")];
      return Math.max(boxPx, ...sized.map((e) => parseFloat(e.style.height) || 0));
    },
  });
  Object.defineProperty(proto, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains(rowClass) ? rowPx : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollTo", {
    configurable: true,
    value(this: Element, arg: ScrollToOptions | number, y?: number) {
      const top = typeof arg === "number" ? (y ?? 0) : (arg.top ?? this.scrollTop);
      this.scrollTop = Math.max(0, top);
      this.dispatchEvent(new Event("scroll"));
    },
  });
  return () => {
    restore(Element.prototype, "clientHeight", saved.clientHeight);
    restore(Element.prototype, "scrollHeight", saved.scrollHeight);
    restore(proto, "offsetHeight", saved.offsetHeight);
    restore(Element.prototype, "scrollTo", saved.scrollTo);
  };
}

function restore(target: object, name: string, d: PropertyDescriptor | undefined): void {
  if (d) Object.defineProperty(target, name, d);
  else delete (target as Record<string, unknown>)[name];
}

// Scrolls a box as the user would, by setting its offset.
export function scroll_box(box: Element, top: number): void {
  box.scrollTop = top;
  box.dispatchEvent(new Event("scroll"));
}
