// The order in which a phrase's words stand in its line, left to right: the Unicode
// Bidirectional Algorithm over the phrase's text, its direction taken from the first strong
// letter. The preview, the exact export and the fast export's script all place words by it,
// each word then shaped whole by the renderer.

import bidiFactory from "bidi-js";
import type { CaptionPhrase, Word } from "./timing";

const bidi = bidiFactory();

export type TextDirection = "ltr" | "rtl";

export interface WordOrder {
  direction: TextDirection;
  // Word indexes from the left edge of the line to the right.
  visual: number[];
}

export function word_order(texts: readonly string[]): WordOrder {
  const text = texts.join(" ");
  const levels = bidi.getEmbeddingLevels(text, "auto");
  const direction: TextDirection = (levels.paragraphs[0]?.level ?? 0) % 2 === 1 ? "rtl" : "ltr";
  // Where each character of the text stands, counted from the left.
  const column = new Array<number>(text.length);
  bidi.getReorderedIndices(text, levels).forEach((from, at) => (column[from] = at));
  let offset = 0;
  const keys = texts.map((t, i) => {
    // A word's place is that of its leftmost character; an empty one keeps its separator's.
    let key = column[Math.min(offset, text.length - 1)] ?? 0;
    for (let c = offset; c < offset + t.length; c++) key = Math.min(key, column[c]);
    offset += t.length + 1;
    return { i, key };
  });
  keys.sort((a, b) => a.key - b.key || a.i - b.i);
  return { direction, visual: keys.map((k) => k.i) };
}

// Kept per phrase (its word list), so that a frame drawn again does not run the algorithm.
const ORDERS = new WeakMap<readonly Word[], WordOrder>();

export function phrase_word_order(phrase: CaptionPhrase): WordOrder {
  let order = ORDERS.get(phrase.words);
  if (!order) {
    order = word_order(phrase.words.map((w) => w.text));
    ORDERS.set(phrase.words, order);
  }
  return order;
}
