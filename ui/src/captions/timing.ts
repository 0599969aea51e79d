// Times in whole milliseconds and frames, caption phrases, and transcript lines.

export interface Word {
  text: string;
  start: number;
  end: number;
}

export interface CaptionPhrase {
  words: Word[];
  startMs: number;
  endMs: number;
}

export interface TranscriptLine {
  start: number;
  end: number;
  startMs: number;
  endMs: number;
  text: string;
  words: Word[];
}

export const PHRASE_BREAK = [".", ",", "!", "?", ";", ":", "\u2014", "\u2013"];
export const SENTENCE_END = [".", "!", "?"];
export const LINE_MAX_WORDS = 12;
const DEFAULT_WORDS_PER_PHRASE = 3;

// Math.round takes halves toward positive infinity, the rounding the captions use everywhere.
export function to_ms(seconds: number): number {
  return Math.round(seconds * 1000);
}

// A time split into clock fields; a negative time is taken as 0.
export function clock_parts(ms: number): { hours: number; minutes: number; seconds: number; millis: number } {
  const v = Math.max(0, ms);
  return {
    hours: Math.floor(v / 3_600_000),
    minutes: Math.floor((v % 3_600_000) / 60_000),
    seconds: Math.floor((v % 60_000) / 1000),
    millis: Math.floor(v % 1000),
  };
}

export function ms_to_frames(ms: number, fps: number): number {
  return Math.round((ms / 1000) * fps);
}

function ends_with_any(text: string, chars: readonly string[]): boolean {
  return text.length > 0 && chars.includes(text[text.length - 1]);
}

export function group_phrases(words: readonly Word[], options: { maxWordsPerPhrase?: number } = {}): CaptionPhrase[] {
  const max = options.maxWordsPerPhrase ?? DEFAULT_WORDS_PER_PHRASE;
  // Regrouped after every edit, so a word already trimmed is taken as it is, and words
  // already in order are not sorted again.
  const usable: Word[] = [];
  let ordered = true;
  for (const w of words) {
    const text = w.text.trim();
    if (text === "" || !Number.isFinite(w.start) || !Number.isFinite(w.end)) continue;
    if (usable.length > 0 && w.start < usable[usable.length - 1].start) ordered = false;
    usable.push(text === w.text ? w : { ...w, text });
  }
  // Array.prototype.sort is stable: equal starts keep their input order.
  if (!ordered) usable.sort((a, b) => a.start - b.start);

  const groups: Word[][] = [];
  let current: Word[] = [];
  for (const w of usable) {
    current.push(w);
    if (current.length >= max || ends_with_any(w.text, PHRASE_BREAK)) {
      groups.push(current);
      current = [];
    }
  }
  if (current.length > 0) groups.push(current);

  const phrases = groups.map((g) => ({ words: g, startMs: to_ms(g[0].start), endMs: to_ms(g[g.length - 1].end) }));
  for (let i = 0; i + 1 < phrases.length; i++) {
    phrases[i].endMs = Math.max(phrases[i].startMs, phrases[i + 1].startMs);
  }
  return phrases;
}

export function composition_frames(
  phrases: readonly CaptionPhrase[],
  fps: number,
  durationSec?: number | null,
): number {
  const lastEnd = phrases.length > 0 ? phrases[phrases.length - 1].endMs : 0;
  const video = durationSec && !Number.isNaN(durationSec) ? to_ms(durationSec) : 0;
  return Math.max(1, ms_to_frames(Math.max(lastEnd, video) + 250, fps));
}

function make_line(words: readonly Word[], a: number, b: number): TranscriptLine {
  const slice = words.slice(a, b + 1);
  return {
    start: a,
    end: b,
    startMs: to_ms(words[a].start),
    endMs: to_ms(words[b].end),
    text: slice.map((w) => w.text.trim()).join(" "),
    words: slice,
  };
}

export function group_transcript_lines(words: readonly Word[]): TranscriptLine[] {
  const lines: TranscriptLine[] = [];
  let first = 0;
  for (let i = 0; i < words.length; i++) {
    if (ends_with_any(words[i].text.trim(), SENTENCE_END) || i - first >= LINE_MAX_WORDS - 1) {
      lines.push(make_line(words, first, i));
      first = i + 1;
    }
  }
  if (first < words.length) lines.push(make_line(words, first, words.length - 1));
  return lines;
}

export function apply_line_edit(words: readonly Word[], line: TranscriptLine, text: string): Word[] {
  const tokens = text
    .trim()
    .split(/\s+/)
    .filter((t) => t !== "");
  const old = words.slice(line.start, line.end + 1);
  let replaced: Word[];
  if (tokens.length === 0) {
    replaced = [];
  } else if (tokens.length === old.length) {
    replaced = old.map((w, k) => ({ ...w, text: tokens[k] }));
  } else {
    const first = old[0].start;
    const last = old[old.length - 1].end;
    const step = Math.max(0, last - first) / tokens.length;
    replaced = tokens.map((t, k) => ({ text: t, start: first + step * k, end: first + step * (k + 1) }));
  }
  return [...words.slice(0, line.start), ...replaced, ...words.slice(line.end + 1)];
}
