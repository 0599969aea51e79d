// The desktop shell's transport: commands through the web view's script message handler
// (answered with "1" + JSON value or "0" + JSON error text), raw bodies through fetch to the
// ipc scheme, channel messages and events pushed by the shell into window.__QUILLET__.

import { set_transport, type Transport, type Unlisten } from "./transport";

interface ScriptHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellGlobals {
  webkit?: { messageHandlers?: { quillet?: ScriptHandler } };
  __QUILLET_SHELL__?: { fileBase: string };
  __QUILLET__?: {
    channel(id: number, message: unknown): void;
    emit(event: string, payload: unknown): boolean;
  };
}

// Turns the shell's reply text into the call's value, or throws its error text.
export function decode_reply(text: unknown): unknown {
  if (typeof text !== "string" || text.length === 0) throw "malformed reply from the shell";
  const value = JSON.parse(text.slice(1));
  if (text[0] === "1") return value;
  throw value;
}

export function make_shell_transport(g: ShellGlobals, fetcher: typeof fetch): Transport | null {
  const handler = g.webkit?.messageHandlers?.quillet;
  if (!handler) return null;
  const channels = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  g.__QUILLET__ = {
    channel(id, message) {
      channels.get(id)?.(message);
    },
    // True when a listener took the event (the shell's close request waits only then).
    emit(event, payload) {
      const heard = [...(listeners.get(event) ?? [])];
      for (const fn of heard) fn(payload);
      return heard.length > 0;
    },
  };
  const fileBase = g.__QUILLET_SHELL__?.fileBase ?? "";
  return {
    async invoke(cmd, args) {
      return decode_reply(await handler.postMessage(JSON.stringify({ cmd, args })));
    },
    async invokeRaw(cmd, body, headers) {
      // The length goes with the body, which the shell's side cannot tell before reading it.
      const res = await fetcher(`ipc://localhost/${cmd}`, {
        method: "POST",
        body: body as unknown as BodyInit,
        headers: { ...headers, "x-body-length": String(body.byteLength) },
      });
      const value = JSON.parse(await res.text());
      if (res.ok) return value;
      throw value;
    },
    async listen(event, fn): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (p: unknown) => fn(p);
      set.add(entry);
      return () => {
        listeners.get(event)?.delete(entry);
      };
    },
    registerChannel(id, onMessage) {
      channels.set(id, onMessage);
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    convertFileSrc(path) {
      return fileBase + encodeURIComponent(path);
    },
  };
}

// Elements marked data-drag-region move the window; a double click toggles maximise.
function install_drag_regions(doc: Document, call: (op: string) => void): void {
  doc.addEventListener("mousedown", (e) => {
    const target = e.target as Element | null;
    if (e.button !== 0 || !target?.closest?.("[data-drag-region]")) return;
    if (target.closest("button, input, select, textarea, a")) return;
    e.preventDefault();
    call(e.detail === 2 ? "window.toggle_maximize" : "window.start_dragging");
  });
}

// Called by each page's entry point before any view calls the back end.
export function install_shell_transport(): void {
  if (typeof window === "undefined") return;
  const t = make_shell_transport(window as unknown as ShellGlobals, window.fetch.bind(window));
  if (!t) return;
  set_transport(t);
  install_drag_regions(document, (op) => void t.invoke(`shell:${op}`, {}).catch(() => {}));
}
