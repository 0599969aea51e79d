// The one way a store holds state that views follow: a snapshot replaced on every change
// (so React sees a new value), listeners told after each change.

import { useSyncExternalStore } from "react";

export class StateHolder<S extends object> {
  private listeners = new Set<() => void>();

  constructor(private current: S) {}

  readonly getState = (): S => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  protected setState(patch: Partial<S>): void {
    this.current = { ...this.current, ...patch };
    this.listeners.forEach((l) => l());
  }
}

// A view's current snapshot of a store; the view renders again when it changes.
export function useStore<S extends object>(store: StateHolder<S>): S {
  return useSyncExternalStore(store.subscribe, store.getState);
}
