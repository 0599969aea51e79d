// What a keyboard user needs from every screen: Escape as the screen's way back, and the
// focus put where a new screen begins, or where a vanished control's work goes on, instead
// of falling to the page.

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

// Whether keys, rather than a pointer, were used last (none at start-up): a screen's start
// shows its focus ring only for a person on the keyboard.
let keysLast = false;
window.addEventListener("keydown", () => (keysLast = true), true);
window.addEventListener("pointerdown", () => (keysLast = false), true);

// Where a screen begins (its heading, or its first control) takes the focus whenever that
// element appears. Spread the result on it; a heading also needs tabIndex -1.
export function useFocusOnMount<T extends HTMLElement>() {
  const ref = useCallback(
    (el: T | null) => el?.focus({ preventScroll: true, focusVisible: keysLast } as FocusOptions),
    [],
  );
  return { ref, "data-screen-start": "" } as const;
}

// Back to where the current screen begins: for a control that goes away under the focus
// with nothing of its own around it.
export function focus_screen_start() {
  document.querySelector<HTMLElement>(SCREEN_START)?.focus({ preventScroll: true });
}

// Controls that go away or turn disabled under the focus (a row's ×, a button that disables
// itself, a card whose buttons change) hand it on to the control a person expects next: in
// the innermost surrounding group (an element marked data-focus-group: a row, a list, a row
// of actions, a card) that still holds a control, its heir (marked data-focus-heir) when one
// can take the focus, else the control after the lost one's place, the one with the same
// text first (the next row's ×), else the one before; with no such group, the screen's
// start. A group's heir that appears later takes the focus from such a stand-in.
const GROUP = "[data-focus-group]";
const HEIR = "[data-focus-heir]";
const CONTROLS = "button, input, select, textarea, a[href], [tabindex]";

export function can_take_focus(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || el === document.body || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled || el.closest("[inert], [hidden], [aria-hidden='true']")) return false;
  if (el.tabIndex < 0 && !el.matches(HEIR)) return false;
  return getComputedStyle(el).visibility !== "hidden";
}

interface Place {
  parent: Node;
  prev: Node | null;
  next: Node | null;
}

// Whether `el` comes after `place` in the page's order.
function follows(el: Element, place: Place): boolean {
  const after = (n: Node) => n.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING && !n.contains(el);
  if (place.prev?.isConnected) return !!after(place.prev);
  if (place.next?.isConnected) return place.next === el || place.next.contains(el) || !!after(place.next);
  return !!(place.parent.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
}

function next_in(group: Element, lost: HTMLElement, text: string, place: Place | null): HTMLElement | null {
  const controls = [...group.querySelectorAll<HTMLElement>(CONTROLS)].filter((c) => c !== lost && can_take_focus(c));
  if (controls.length === 0) return null;
  const heir = controls.find((c) => c.matches(HEIR));
  if (heir) return heir;
  const where = place ?? (lost.isConnected ? { parent: lost.parentNode!, prev: lost, next: null } : null);
  const after = where ? controls.filter((c) => follows(c, where)) : controls;
  const before = controls.filter((c) => !after.includes(c)).reverse();
  const same = (c: HTMLElement) => c.textContent === text;
  return after.find(same) ?? after[0] ?? before.find(same) ?? before[0];
}

// Where the removed subtree that held `el` stood.
function place_of(el: HTMLElement, records: MutationRecord[]): Place | null {
  for (const r of records) {
    for (const n of r.removedNodes) {
      if (n === el || n.contains(el)) return { parent: r.target, prev: r.previousSibling, next: r.nextSibling };
    }
  }
  return null;
}

// Installed once, by the root view, for every screen.
export function useFocusKeeper() {
  useEffect(() => {
    let last: { el: HTMLElement; chain: Element[]; text: string } | null = null;
    // The control put in for a lost one while its group had no heir.
    let standIn: { el: HTMLElement; group: Element } | null = null;
    let moving = false;
    const move = (el: HTMLElement) => {
      moving = true;
      el.focus({ preventScroll: false });
      moving = false;
    };
    const onFocus = (e: FocusEvent) => {
      if (!(e.target instanceof HTMLElement)) return;
      const chain: Element[] = [];
      for (let n = e.target.parentElement; n; n = n.parentElement) chain.push(n);
      last = { el: e.target, chain, text: e.target.textContent ?? "" };
      if (!moving) standIn = null;
    };
    const onBlur = (e: FocusEvent) => {
      const el = e.target;
      if (e.relatedTarget !== null || !last || el !== last.el) return;
      // The person put the focus nowhere (a click beside the controls): nothing to hand on
      // later. A window put behind keeps its focused element, a removed one is handed on.
      queueMicrotask(() => {
        const gone = !last?.el.isConnected || (last.el as HTMLButtonElement).disabled;
        if (last?.el === el && !gone && document.activeElement !== el) last = null;
      });
    };
    const observer = new MutationObserver((records) => {
      const active = document.activeElement;
      if (standIn && active === standIn.el && standIn.group.isConnected) {
        const heir = [...standIn.group.querySelectorAll(HEIR)].find(can_take_focus);
        if (heir) {
          standIn = null;
          move(heir);
          return;
        }
      }
      if (!last) return;
      const { el, chain, text } = last;
      if (el.isConnected && !(el as HTMLButtonElement).disabled) return;
      if (active !== null && active !== document.body && active !== el) return;
      const place = el.isConnected ? null : place_of(el, records);
      for (const group of chain) {
        if (!group.isConnected || !group.matches(GROUP)) continue;
        const next = next_in(group, el, text, place);
        if (!next) continue;
        move(next);
        if (!next.matches(HEIR)) standIn = { el: next, group };
        return;
      }
      last = null;
      focus_screen_start();
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["disabled"],
    });
    document.addEventListener("focusin", onFocus);
    document.addEventListener("focusout", onBlur);
    return () => {
      observer.disconnect();
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("focusout", onBlur);
    };
  }, []);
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
