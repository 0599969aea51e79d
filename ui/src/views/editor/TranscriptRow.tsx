// One transcript line: its time, which seeks, and its words, which open the line editor. It
// follows the preview's time itself and draws again only while the time can light it.

import { Fragment, memo, useEffect, useRef, useSyncExternalStore } from "react";
import type { TranscriptLine } from "../../captions/timing";
import { LineEditor } from "./LineEditor";
import type { TimeSource } from "./time_source";
import { format_clock, is_active, is_lit, type RowActions } from "./transcript_rows";

// `litId` names the lit word's element, so that the line can point at it.
function TranscriptLineWords(props: { line: TranscriptLine; currentMs?: number | null; litId?: string }) {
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

// The current time, to a row only while it can light: the other rows never draw again
// when the preview moves.
function useRowMs(time: TimeSource, line: TranscriptLine): number | null {
  return useSyncExternalStore(time.subscribe, () => {
    const ms = time.getMs();
    return is_active(line, ms) || line.words.some((w) => is_lit(w, ms)) ? ms : null;
  });
}

export interface RowProps {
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

export const TranscriptRow = memo(function TranscriptRow(props: RowProps) {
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
