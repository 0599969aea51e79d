// The transcript tab: the words as lines, a search, the line being spoken, and retyping a
// line to correct it. It keeps no words of its own; every edit goes back as a new word list.
// Only the rows on screen (and a few beyond) are in the page, and each row follows the
// preview's time itself, so a long transcript costs a frame, a keystroke or an edit no more
// than a short one.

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
import {
  Fragment,
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
} from "react";
import { apply_line_edit, group_transcript_lines, to_ms, type TranscriptLine, type Word } from "../../captions/timing";
import { NO_TIME, type TimeSource } from "./time_source";

export function format_clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function auto_grow(el: HTMLTextAreaElement): void {
  el.style.height = "auto";
  el.style.height = `${el.scrollHeight}px`;
}

// The highlight ends where the word ends, unlike the captions, which keep the end inclusive.
function is_lit(word: Word, ms: number | null | undefined): boolean {
  return ms != null && to_ms(word.start) <= ms && ms < to_ms(word.end);
}

function is_active(line: TranscriptLine, ms: number | null | undefined): boolean {
  return ms != null && line.startMs <= ms && ms < line.endMs;
}

// `litId` names the lit word's element, so that the line can point at it.
export function TranscriptLineWords(props: { line: TranscriptLine; currentMs?: number | null; litId?: string }) {
  const { line, currentMs } = props;
  const last = line.words.length - 1;
  return (
    <>
      {line.words.map((w, k) => {
        const lit = is_lit(w, currentMs);
        return (
          <Fragment key={k}>
            <span className={lit ? "tx-word on" : "tx-word"} id={lit ? props.litId : undefined}>
              {w.text}
            </span>
            {k < last ? " " : null}
          </Fragment>
        );
      })}
    </>
  );
}

export interface TranscriptEditorProps {
  words: Word[];
  onChange: (words: Word[]) => void;
  // The preview's time; each row follows it on its own.
  time?: TimeSource | null;
  onSeekMs: (ms: number) => void;
  // Told how to commit the open line edit while one is open (null when none is), so that a
  // save or an export started elsewhere takes the words as typed.
  onOpenEdit?: (commit: (() => void) | null) => void;
}

// What a row asks of the editor; one object for the editor's whole life.
interface RowActions {
  open(index: number): void;
  seek(index: number): void;
  editedText(): string;
  editText(text: string): void;
  commit(): void;
  cancel(): void;
  // Whether the row of this line takes the focus now: its editor has just closed and the
  // focus fell with it (a close by leaving the editor leaves the focus where it went).
  takesFocus(index: number): boolean;
}

interface ShownLine {
  line: TranscriptLine;
  index: number;
  key: string;
}

// A line is known by its first word's identity: a regrouping after an edit keeps every row
// whose words did not change, and its elements, as they were.
const wordIds = new WeakMap<Word, number>();
let nextWordId = 1;
function line_key(line: TranscriptLine): string {
  const first = line.words[0];
  let id = wordIds.get(first);
  if (id === undefined) {
    id = nextWordId++;
    wordIds.set(first, id);
  }
  return `w${id}`;
}

// The current time, to a row only while it can light: the other rows never draw again
// when the preview moves.
function useRowMs(time: TimeSource, line: TranscriptLine): number | null {
  return useSyncExternalStore(time.subscribe, () => {
    const ms = time.getMs();
    return is_active(line, ms) || line.words.some((w) => is_lit(w, ms)) ? ms : null;
  });
}

interface RowProps {
  line: TranscriptLine;
  index: number;
  // The row's place in the list and its offset from the list's top.
  position: number;
  offset: number;
  editing: boolean;
  time: TimeSource;
  actions: RowActions;
  measure: (el: HTMLLIElement | null) => void;
}

// A row whose words are the same objects as before draws the same.
function same_row(a: RowProps, b: RowProps): boolean {
  const keys = ["index", "position", "offset", "editing", "time", "actions", "measure"] as const;
  if (keys.some((k) => a[k] !== b[k])) return false;
  if (a.line === b.line) return true;
  const x = a.line.words;
  const y = b.line.words;
  return a.line.startMs === b.line.startMs && x.length === y.length && x.every((w, k) => w === y[k]);
}

const TranscriptRow = memo(function TranscriptRow(props: RowProps) {
  const { line, index, position, offset, editing, actions } = props;
  const rowMs = useRowMs(props.time, line);
  // After an edit the row may be a new one: it asks when it is drawn without the editor.
  const text = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!editing && actions.takesFocus(index)) text.current?.focus();
  }, [editing, index, actions]);
  const active = is_active(line, rowMs);
  // The lit word is the line's description: read when the line is reached, not as it plays.
  const litId = `tx-lit-${index}`;
  const lit = rowMs !== null && line.words.some((w) => is_lit(w, rowMs));
  return (
    <li
      ref={props.measure}
      data-index={position}
      className={active ? "tx-row active" : "tx-row"}
      style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${offset}px)` }}
    >
      <button type="button" className="tx-time" title="Jump to this moment" onClick={() => actions.seek(index)}>
        {format_clock(line.startMs)}
      </button>
      {editing ? (
        <LineEditor initial={actions.editedText()} actions={actions} />
      ) : (
        <div
          ref={text}
          className="tx-text"
          role="button"
          tabIndex={0}
          // The words with their spaces: a name taken from the drawn text loses each soft wrap's.
          aria-label={line.text}
          aria-current={active ? "true" : undefined}
          aria-describedby={lit ? litId : undefined}
          onClick={() => actions.open(index)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              actions.open(index);
            }
          }}
        >
          <TranscriptLineWords line={line} currentMs={rowMs} litId={litId} />
        </div>
      )}
    </li>
  );
}, same_row);

// Holds its own text, so a keystroke draws only this text area.
function LineEditor(props: { initial: string; actions: RowActions }) {
  const { actions } = props;
  const [text, setText] = useState(props.initial);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    auto_grow(el);
  }, []);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      actions.commit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      actions.cancel();
    }
  };
  return (
    <textarea
      ref={ref}
      className="tx-ta"
      aria-label="Edit line"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        actions.editText(e.target.value);
        auto_grow(e.target);
      }}
      onKeyDown={onKeyDown}
      onBlur={actions.commit}
    />
  );
}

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

interface ListProps {
  shown: ShownLine[];
  editIndex: number | null;
  // The line to keep in view when the search changes: the one last sought or opened.
  anchor: number | null;
  query: string;
  time: TimeSource;
  actions: RowActions;
}

const TranscriptList = memo(function TranscriptList(props: ListProps) {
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

export function TranscriptEditor({ words, onChange, time, onSeekMs, onOpenEdit }: TranscriptEditorProps) {
  const lines = useMemo(() => group_transcript_lines(words), [words]);
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const [editIndex, setEditIndex] = useState<number | null>(null);
  const [anchor, setAnchor] = useState<number | null>(null);

  // The actions read the latest values through a ref, so the rows keep one actions object.
  const latest = useRef({ words, lines, onChange, onSeekMs, editIndex, editText: "", closed: null as number | null });
  Object.assign(latest.current, { words, lines, onChange, onSeekMs, editIndex });

  const actions = useMemo<RowActions>(() => {
    const l = latest.current;
    const close = () => {
      l.closed = l.editIndex;
      l.editIndex = null;
      setEditIndex(null);
    };
    return {
      open(index) {
        const line = l.lines[index];
        if (!line) return;
        l.editIndex = index;
        l.editText = line.text;
        setEditIndex(index);
        setAnchor(index);
      },
      seek(index) {
        const line = l.lines[index];
        if (!line) return;
        setAnchor(index);
        l.onSeekMs(line.startMs);
      },
      editedText: () => l.editText,
      editText(text) {
        l.editText = text;
      },
      // Closing marks the edit as finished first, so the blur that follows commits nothing.
      commit() {
        const index = l.editIndex;
        if (index === null) return;
        close();
        const line = l.lines[index];
        if (line && l.editText.trim() !== line.text.trim()) l.onChange(apply_line_edit(l.words, line, l.editText));
      },
      cancel: close,
      takesFocus(index) {
        if (l.closed !== index) return false;
        l.closed = null;
        return document.activeElement === null || document.activeElement === document.body;
      },
    };
  }, []);

  useEffect(() => {
    if (!onOpenEdit || editIndex === null) return;
    onOpenEdit(actions.commit);
    return () => onOpenEdit(null);
  }, [onOpenEdit, editIndex, actions]);

  const q = query.trim().toLowerCase();
  const shown = useMemo(() => {
    const out: ShownLine[] = [];
    const used = new Set<string>();
    lines.forEach((line, index) => {
      if (q !== "" && !line.text.toLowerCase().includes(q)) return;
      let key = line_key(line);
      // The same word object twice in a list would repeat a key.
      if (used.has(key)) key = `${key}@${index}`;
      used.add(key);
      out.push({ line, index, key });
    });
    return out;
  }, [lines, q]);

  return (
    <div className="tx-editor">
      <div className="tx-head">
        <h2 className="tx-title">Transcript</h2>
        <span className="tx-count">{lines.length === 1 ? "1 line" : `${lines.length} lines`}</span>
      </div>
      <p className="tx-hint">Click any line to fix a mistake — captions update instantly.</p>
      <div className="tx-search">
        <span className="tx-search-icon" aria-hidden="true">
          ⌕
        </span>
        <input
          ref={search}
          type="text"
          aria-label="Search transcript"
          placeholder="Search transcript"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query !== "") {
              e.preventDefault();
              setQuery("");
            }
          }}
        />
        {query !== "" ? (
          <button
            type="button"
            className="tx-search-clear"
            aria-label="Clear search"
            onClick={() => {
              setQuery("");
              search.current?.focus();
            }}
          >
            ×
          </button>
        ) : null}
      </div>
      {shown.length === 0 ? (
        <p className="tx-empty">No lines match “{query}”.</p>
      ) : (
        <TranscriptList
          shown={shown}
          editIndex={editIndex}
          anchor={anchor}
          query={q}
          time={time ?? NO_TIME}
          actions={actions}
        />
      )}
    </div>
  );
}
