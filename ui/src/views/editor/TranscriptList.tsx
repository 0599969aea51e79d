// The virtualised list of transcript rows: only the rows on screen (and a few beyond) are in
// the page, whether the panel or the page scrolls, and the open line editor stays in it.

import {
  type Range,
  defaultRangeExtractor,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  observeWindowOffset,
  observeWindowRect,
  useVirtualizer,
  windowScroll,
} from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import type { TimeSource } from "./time_source";
import { TranscriptRow } from "./TranscriptRow";
import type { RowActions, ShownLine } from "./transcript_rows";

// The nearest ancestor that scrolls, else the page: the panel scrolls in a wide window and
// the page in a narrow one.
function scroll_parent(el: HTMLElement | null): HTMLElement | Window {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return p;
  }
  return window;
}

// How far the list starts below the top of what scrolls.
function list_offset(list: HTMLElement, scroller: HTMLElement | Window): number {
  const top = list.getBoundingClientRect().top;
  if (scroller === window) return top + window.scrollY;
  const box = scroller as HTMLElement;
  return top - box.getBoundingClientRect().top + box.scrollTop;
}

const ROW_ESTIMATE_PX = 60;
const ROW_GAP_PX = 2;

export interface ListProps {
  shown: ShownLine[];
  editIndex: number | null;
  // The line to keep in view when the search changes: the one last sought or opened.
  anchor: number | null;
  query: string;
  time: TimeSource;
  actions: RowActions;
}

export const TranscriptList = memo(function TranscriptList(props: ListProps) {
  const { shown, editIndex, anchor, query, time, actions } = props;
  const list = useRef<HTMLUListElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | Window | null>(null);
  const [margin, setMargin] = useState(0);

  // What scrolls, and where the list starts in it, change with the window's width.
  useLayoutEffect(() => {
    const place = () => {
      const s = scroll_parent(list.current);
      setScroller(s);
      if (list.current) setMargin(list_offset(list.current, s));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, []);

  // The open line editor stays in the page while it is scrolled away, so it keeps its focus.
  const editPosition = editIndex === null ? -1 : shown.findIndex((s) => s.index === editIndex);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const visible = defaultRangeExtractor(range);
      if (editPosition < 0 || visible.includes(editPosition)) return visible;
      return [...visible, editPosition].sort((a, b) => a - b);
    },
    [editPosition],
  );

  const onWindow = scroller === window;
  const virtualizer = useVirtualizer<HTMLElement, HTMLLIElement>({
    count: shown.length,
    getScrollElement: () => scroller as HTMLElement | null,
    estimateSize: () => ROW_ESTIMATE_PX,
    getItemKey: (i) => shown[i].key,
    gap: ROW_GAP_PX,
    overscan: 6,
    scrollMargin: margin,
    rangeExtractor,
    ...(onWindow
      ? {
          observeElementRect: observeWindowRect as never,
          observeElementOffset: observeWindowOffset as never,
          scrollToFn: windowScroll as never,
        }
      : { observeElementRect, observeElementOffset, scrollToFn: elementScroll }),
  });

  // A list shown anew (after a search that matched nothing) counts as a change of search.
  const lastQuery = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (!scroller || query === lastQuery.current) return;
    lastQuery.current = query;
    const at = anchor === null ? -1 : shown.findIndex((s) => s.index === anchor);
    if (at >= 0) virtualizer.scrollToIndex(at, { align: "auto" });
  }, [scroller, query, anchor, shown, virtualizer]);

  return (
    // Named a list outright: the engine takes a list drawn without markers for a plain group.
    <ul
      ref={list}
      className="tx-list"
      role="list"
      aria-label="Transcript lines"
      style={{ position: "relative", height: virtualizer.getTotalSize() }}
    >
      {virtualizer.getVirtualItems().map((item) => {
        const { line, index, key } = shown[item.index];
        return (
          <TranscriptRow
            key={key}
            line={line}
            index={index}
            position={item.index}
            offset={item.start - margin}
            editing={editIndex === index}
            time={time}
            actions={actions}
            measure={virtualizer.measureElement}
          />
        );
      })}
    </ul>
  );
});
