// Subscriptions made once, for as long as a component is shown.

import { useEffect, useRef } from "react";

// A ref that always holds the latest value, for listeners subscribed once.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// Subscribes once, when the component mounts, and ends it when the component goes; a
// subscription that lands after that is ended at once.
export function useSubscription(subscribe: () => Promise<() => void>): void {
  const first = useRef(subscribe);
  useEffect(() => {
    let gone = false;
    let off: (() => void) | null = null;
    first.current().then(
      (o) => (gone ? o() : (off = o)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
}
