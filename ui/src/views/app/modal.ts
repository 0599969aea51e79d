// A modal box for the keyboard: while it shows, the rest of the page is inert, Tab goes round
// its own controls, Escape is its alone, and the focus goes back to where it was when it closes.

import { useLayoutEffect, useRef, type RefObject } from "react";
import { focus_screen_start } from "./keyboard";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex='-1'])";

// Every element beside the box and beside each of its ancestors, as far up as the body.
function outside_of(box: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let n: HTMLElement | null = box; n && n !== document.body; n = n.parentElement) {
    for (const sibling of n.parentElement?.children ?? []) {
      // The page's live region goes on being heard.
      if (sibling === n || !(sibling instanceof HTMLElement) || sibling.hasAttribute("inert")) continue;
      if (!sibling.classList.contains("dt-announcer")) out.push(sibling);
    }
  }
  return out;
}

// Where the focus may go back to: still in the page and able to take it.
function can_take_focus(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el !== document.body && el.isConnected && !(el as HTMLButtonElement).disabled;
}

// `first` is the control that takes the focus when the box opens.
export function useModal(
  open: boolean,
  onCancel: () => void,
): { box: RefObject<HTMLDivElement>; first: RefObject<HTMLButtonElement> } {
  const box = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useLayoutEffect(() => {
    const el = box.current;
    if (!open || !el) return;
    const opener = document.activeElement;
    const inert = outside_of(el);
    for (const n of inert) n.setAttribute("inert", "");
    first.current?.focus();

    // Captured at the window, ahead of every screen's own Escape and of Tab's way out.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        cancel.current();
      } else if (e.key === "Tab") {
        const controls = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (controls.length === 0) return;
        const at = controls.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
        e.preventDefault();
        controls[next].focus();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      for (const n of inert) n.removeAttribute("inert");
      const inside = el.contains(document.activeElement);
      if (can_take_focus(opener)) {
        if (inside || document.activeElement === document.body || document.activeElement === null) opener.focus();
      } else if (inside || document.activeElement === document.body) {
        focus_screen_start();
      }
    };
  }, [open]);

  return { box, first };
}
