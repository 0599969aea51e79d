// The open line's text area: it holds its own text, so a keystroke draws only this text area;
// Enter commits, Shift+Enter breaks the line, Escape cancels and leaving it commits.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { RowActions } from "./transcript_rows";

function auto_grow(el: HTMLTextAreaElement): void {
  el.style.height = "auto";
  el.style.height = `${el.scrollHeight}px`;
}

export function LineEditor(props: { initial: string; actions: RowActions }) {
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
