// What the transcript's rows are made of: the line clock, which word and line the time lights,
// the lines a search leaves with their keys, and what a row may ask of the editor.

import { to_ms, type TranscriptLine, type Word } from "../../captions/timing";

export function format_clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The highlight ends where the word ends, unlike the captions, which keep the end inclusive.
export function is_lit(word: Word, ms: number | null | undefined): boolean {
  return ms != null && to_ms(word.start) <= ms && ms < to_ms(word.end);
}

export function is_active(line: TranscriptLine, ms: number | null | undefined): boolean {
  return ms != null && line.startMs <= ms && ms < line.endMs;
}

// What a row asks of the editor; one object for the editor's whole life.
export interface RowActions {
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

export interface ShownLine {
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

// The lines the search leaves, each with its place in the whole transcript and its row's key.
export function shown_lines(lines: readonly TranscriptLine[], query: string): ShownLine[] {
  const out: ShownLine[] = [];
  const used = new Set<string>();
  lines.forEach((line, index) => {
    if (query !== "" && !line.text.toLowerCase().includes(query)) return;
    let key = line_key(line);
    // The same word object twice in a list would repeat a key.
    if (used.has(key)) key = `${key}@${index}`;
    used.add(key);
    out.push({ line, index, key });
  });
  return out;
}
