// Any component's reaction to the native menu: one subscription per item id, made once;
// each event runs the handler of the component's latest rendering.

import { listen } from "../../ipc";
import { useLatest, useSubscription } from "./subscription";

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
  const latest = useLatest(handlers);
  useSubscription(async () => {
    const offs = await Promise.allSettled(MENU_IDS.map((id) => listen(`menu://${id}`, () => latest.current[id]?.())));
    return () => offs.forEach((o) => o.status === "fulfilled" && o.value());
  });
}
