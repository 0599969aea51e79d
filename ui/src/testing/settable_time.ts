// A preview time set by hand, for the views that follow one.

import type { TimeSource } from "../views/editor/time_source";

export class SettableTime implements TimeSource {
  private listeners = new Set<() => void>();
  constructor(private ms: number | null = null) {}
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly getMs = () => this.ms;
  set(ms: number | null): void {
    this.ms = ms;
    this.listeners.forEach((l) => l());
  }
}
