// Any component's reaction to the native menu: one subscription per item id, made once;
// each event runs the handler of the component's latest rendering.

import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "../../ipc";

export const MENU_IDS = [
  "open-video",
  "close-video",
  "open-project",
  "save-project",
  "save-project-as",
  "export-mp4",
  "export-srt",
  "export-vtt",
  "settings",
  "check-updates",
] as const;

export type MenuId = (typeof MENU_IDS)[number];
export type MenuHandlers = Partial<Record<MenuId, () => void>>;

export function useMenuEvents(handlers: MenuHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    let gone = false;
    const offs: Unlisten[] = [];
    for (const id of MENU_IDS) {
      listen(`menu://${id}`, () => latest.current[id]?.()).then(
        (off) => (gone ? off() : offs.push(off)),
        () => {},
      );
    }
    return () => {
      gone = true;
      offs.splice(0).forEach((off) => off());
    };
  }, []);
}
