// A row of tabs that is one Tab stop: the arrow keys, Home and End move between the tabs and
// choose the one they reach.

import { type KeyboardEvent, useRef } from "react";

export interface TabListProps<T extends string> {
  tabs: readonly (readonly [T, string])[];
  current: T;
  onChange: (id: T) => void;
  // Prefix of the tabs' and the panel's ids.
  idBase: string;
}

export function tab_id(idBase: string, id: string): string {
  return `${idBase}-tab-${id}`;
}

export function panel_id(idBase: string): string {
  return `${idBase}-panel`;
}

export function TabList<T extends string>({ tabs, current, onChange, idBase }: TabListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  const onKey = (e: KeyboardEvent) => {
    const at = tabs.findIndex(([id]) => id === current);
    let next: number;
    if (e.key === "ArrowRight") next = (at + 1) % tabs.length;
    else if (e.key === "ArrowLeft") next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = tabs.length - 1;
    else return;
    e.preventDefault();
    onChange(tabs[next][0]);
    list.current?.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus();
  };
  return (
    <div ref={list} className="ws-tabs" role="tablist" aria-label="Editor" onKeyDown={onKey}>
      {tabs.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="tab"
          id={tab_id(idBase, id)}
          aria-selected={current === id}
          aria-controls={panel_id(idBase)}
          tabIndex={current === id ? 0 : -1}
          className={current === id ? "ws-tab active" : "ws-tab"}
          onClick={() => onChange(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
