// The preview's current time for the views that follow it. A view subscribes and reads the
// time itself, so that a frame of the player draws again only the parts whose look depends
// on it, never the editor around them.

import type { PlayerHandle } from "../../player";

export interface TimeSource {
  subscribe(listener: () => void): () => void;
  // Milliseconds, or null while no time is known.
  getMs(): number | null;
}

export const NO_TIME: TimeSource = { subscribe: () => () => {}, getMs: () => null };

export function player_time(player: PlayerHandle, fps: number): TimeSource {
  return {
    subscribe: (listener) => {
      const heard = () => listener();
      player.addEventListener("frameupdate", heard);
      return () => player.removeEventListener("frameupdate", heard);
    },
    getMs: () => (player.getCurrentFrame() / fps) * 1000,
  };
}
