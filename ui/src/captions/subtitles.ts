// SubRip and WebVTT files: one cue per caption phrase.

import { type CaptionPhrase, clock_parts } from "./timing";

const pad = (n: number, width: number) => String(n).padStart(width, "0");

export function subtitle_timestamp(ms: number, separator: "," | "."): string {
  const { hours, minutes, seconds, millis } = clock_parts(ms);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)}${separator}${pad(millis, 3)}`;
}

// A line break inside a word (a hand-edited project may hold one) would end the cue or
// split it where the editor shows one line: it becomes a space.
export function phrase_text(phrase: CaptionPhrase): string {
  return phrase.words.map((w) => w.text.trim().replace(/\s*[\r\n]+\s*/g, " ")).join(" ");
}

// WebVTT cue text is markup: "<" opens a tag and "&" a character reference; escaping ">"
// as well keeps "-->" out of the cue. SubRip has no escapes, but its readers take "<" before
// a letter or "/" for a tag ("a<b x>y" would turn bold): an invisible word joiner after
// that "<" keeps the word as typed.
const VTT_ENTITIES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };
const vtt_escape = (text: string) => text.replace(/[&<>]/g, (c) => VTT_ENTITIES[c]);

function cue(phrase: CaptionPhrase, separator: "," | ".", escape = (text: string) => text): string {
  const start = subtitle_timestamp(phrase.startMs, separator);
  const end = subtitle_timestamp(phrase.endMs, separator);
  return `${start} --> ${end}\n${escape(phrase_text(phrase))}\n`;
}

const srt_escape = (text: string) => text.replace(/<(?=[A-Za-z/])/g, "<\u2060");

export function to_srt(phrases: readonly CaptionPhrase[]): string {
  return phrases.map((p, i) => `${i + 1}\n${cue(p, ",", srt_escape)}`).join("\n");
}

export function to_vtt(phrases: readonly CaptionPhrase[]): string {
  return "WEBVTT\n\n" + phrases.map((p) => cue(p, ".", vtt_escape)).join("\n");
}
