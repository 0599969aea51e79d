// The transcript tab: the words as lines, a search, the line being spoken, and retyping a
// line to correct it. It keeps no words of its own; every edit goes back as a new word list.

import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { apply_line_edit, group_transcript_lines, to_ms, type TranscriptLine, type Word } from "../../captions/timing";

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

export function TranscriptLineWords({ line, currentMs }: { line: TranscriptLine; currentMs?: number | null }) {
  const last = line.words.length - 1;
  return (
    <>
      {line.words.map((w, k) => (
        <Fragment key={k}>
          <span className={is_lit(w, currentMs) ? "tx-word on" : "tx-word"}>{w.text}</span>
          {k < last ? " " : null}
        </Fragment>
      ))}
    </>
  );
}

export interface TranscriptEditorProps {
  words: Word[];
  onChange: (words: Word[]) => void;
  currentMs?: number | null;
  onSeekMs: (ms: number) => void;
  // Told how to commit the open line edit while one is open (null when none is), so that a
  // save or an export started elsewhere takes the words as typed.
  onOpenEdit?: (commit: (() => void) | null) => void;
}

interface RowProps {
  line: TranscriptLine;
  index: number;
  // The current time, handed only to rows it can light, so the other rows skip redrawing.
  rowMs: number | null;
  editText: string | null;
  onOpen: (index: number) => void;
  onSeekMs: (ms: number) => void;
  onEditText: (text: string) => void;
  onCommit: () => void;
  onCancel: () => void;
}

// Lines are regrouped after every edit; a row whose words are the same objects as before
// draws the same, so only the edited rows redraw in a long transcript.
function same_row(a: RowProps, b: RowProps): boolean {
  const keys = ["index", "rowMs", "editText", "onOpen", "onSeekMs", "onEditText", "onCommit", "onCancel"] as const;
  if (keys.some((k) => a[k] !== b[k])) return false;
  if (a.line === b.line) return true;
  const x = a.line.words;
  const y = b.line.words;
  return a.line.startMs === b.line.startMs && x.length === y.length && x.every((w, k) => w === y[k]);
}

const TranscriptRow = memo(function TranscriptRow(props: RowProps) {
  const { line, index, rowMs, editText } = props;
  const active = is_active(line, rowMs);
  return (
    <li className={active ? "tx-row active" : "tx-row"}>
      <button
        type="button"
        className="tx-time"
        title="Jump to this moment"
        onClick={() => props.onSeekMs(line.startMs)}
      >
        {format_clock(line.startMs)}
      </button>
      {editText === null ? (
        <div
          className="tx-text"
          role="button"
          tabIndex={0}
          onClick={() => props.onOpen(index)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              props.onOpen(index);
            }
          }}
        >
          <TranscriptLineWords line={line} currentMs={rowMs} />
        </div>
      ) : (
        <LineEditor text={editText} onText={props.onEditText} onCommit={props.onCommit} onCancel={props.onCancel} />
      )}
    </li>
  );
}, same_row);

function LineEditor(props: { text: string; onText: (t: string) => void; onCommit: () => void; onCancel: () => void }) {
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
      props.onCommit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      props.onCancel();
    }
  };
  return (
    <textarea
      ref={ref}
      className="tx-ta"
      aria-label="Edit line"
      value={props.text}
      onChange={(e) => {
        props.onText(e.target.value);
        auto_grow(e.target);
      }}
      onKeyDown={onKeyDown}
      onBlur={props.onCommit}
    />
  );
}

export function TranscriptEditor({ words, onChange, currentMs, onSeekMs, onOpenEdit }: TranscriptEditorProps) {
  const lines = useMemo(() => group_transcript_lines(words), [words]);
  const [query, setQuery] = useState("");
  const [editIndex, setEditIndex] = useState<number | null>(null);
  const [editText, setEditText] = useState("");

  // The handlers read the latest values through a ref, so the rows keep stable callbacks.
  const latest = useRef({ words, lines, onChange, editIndex, editText });
  latest.current = { words, lines, onChange, editIndex, editText };

  const onOpen = useCallback((index: number) => {
    const line = latest.current.lines[index];
    if (!line) return;
    latest.current.editIndex = index;
    setEditIndex(index);
    setEditText(line.text);
  }, []);

  // Closing marks the edit as finished first, so the blur that follows commits nothing.
  const onCommit = useCallback(() => {
    const { words: current, lines: shown, onChange: change, editIndex: index, editText: text } = latest.current;
    if (index === null) return;
    latest.current.editIndex = null;
    setEditIndex(null);
    const line = shown[index];
    if (line && text.trim() !== line.text.trim()) change(apply_line_edit(current, line, text));
  }, []);

  useEffect(() => {
    if (!onOpenEdit || editIndex === null) return;
    onOpenEdit(onCommit);
    return () => onOpenEdit(null);
  }, [onOpenEdit, editIndex, onCommit]);

  const onCancel = useCallback(() => {
    latest.current.editIndex = null;
    setEditIndex(null);
  }, []);

  const onEditText = useCallback((text: string) => {
    latest.current.editText = text;
    setEditText(text);
  }, []);

  const q = query.trim().toLowerCase();
  const shown = useMemo(
    () =>
      lines
        .map((line, index) => ({ line, index }))
        .filter(({ line }) => q === "" || line.text.toLowerCase().includes(q)),
    [lines, q],
  );

  return (
    <div className="tx-editor">
      <div className="tx-head">
        <h2 className="tx-title">Transcript</h2>
        <span className="tx-count">{lines.length === 1 ? "1 line" : `${lines.length} lines`}</span>
      </div>
      <p className="tx-hint">Tap any line to fix a mistake — captions update instantly.</p>
      <div className="tx-search">
        <span className="tx-search-icon" aria-hidden="true">
          ⌕
        </span>
        <input
          type="text"
          aria-label="Search transcript"
          placeholder="Search transcript"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {query !== "" ? (
          <button type="button" className="tx-search-clear" aria-label="Clear search" onClick={() => setQuery("")}>
            ×
          </button>
        ) : null}
      </div>
      {shown.length === 0 ? (
        <p className="tx-empty">No lines match “{query}”.</p>
      ) : (
        <ul className="tx-list">
          {shown.map(({ line, index }) => (
            <TranscriptRow
              key={index}
              line={line}
              index={index}
              rowMs={
                line.words.some((w) => is_lit(w, currentMs)) || is_active(line, currentMs) ? (currentMs ?? null) : null
              }
              editText={editIndex === index ? editText : null}
              onOpen={onOpen}
              onSeekMs={onSeekMs}
              onEditText={onEditText}
              onCommit={onCommit}
              onCancel={onCancel}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
