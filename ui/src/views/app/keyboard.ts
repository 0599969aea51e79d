// What a keyboard user needs from every screen: Escape as the screen's way back, and the
// focus put where a new screen begins instead of falling to the page.

import { useCallback, useEffect, useRef } from "react";

// Escape anywhere on the page, unless a control inside already answered it.
export function useEscape(handler: () => void, enabled = true) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled]);
}

const SCREEN_START = "[data-screen-start]";

// Where a screen begins (its heading, or its first control) takes the focus whenever that
// element appears. Spread the result on it; a heading also needs tabIndex -1.
export function useFocusOnMount<T extends HTMLElement>() {
  const ref = useCallback((el: T | null) => el?.focus({ preventScroll: true }), []);
  return { ref, "data-screen-start": "" } as const;
}

// For a control that goes away under the focus (a dismissed card): back to where the
// current screen begins.
export function focus_screen_start() {
  document.querySelector<HTMLElement>(SCREEN_START)?.focus({ preventScroll: true });
}

// Whether a key pressed here belongs to the control: text fields, buttons and the like.
export function is_own_key_target(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target.closest("input, textarea, select, button, a[href]")) return true;
  const role = target.closest("[role]")?.getAttribute("role");
  return role === "button" || role === "tab" || role === "checkbox" || role === "slider" || role === "option";
}

// Space plays and pauses wherever it is not a control's own key.
export function useSpaceToggles(toggle: (() => void) | null) {
  const latest = useRef(toggle);
  latest.current = toggle;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== " " || e.defaultPrevented || e.repeat || !latest.current) return;
      if (e.ctrlKey || e.altKey || e.metaKey || is_own_key_target(e.target)) return;
      e.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
