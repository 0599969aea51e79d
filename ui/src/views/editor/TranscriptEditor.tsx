// The transcript tab: the words as lines, a search, and retyping a line to correct it. It
// keeps no words of its own; every edit goes back as a new word list. It holds the edit
// state and the search; the list draws only the rows on screen, so a long transcript costs
// a frame, a keystroke or an edit no more than a short one.

import { useEffect, useMemo, useRef, useState } from "react";
import { apply_line_edit, group_transcript_lines, type Word } from "../../captions/timing";
import { NO_TIME, type TimeSource } from "./time_source";
import { TranscriptList } from "./TranscriptList";
import { shown_lines, type RowActions } from "./transcript_rows";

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
  const shown = useMemo(() => shown_lines(lines, q), [lines, q]);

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
