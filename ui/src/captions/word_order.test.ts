import { describe, expect, it } from "vitest";
import { phrase_word_order, word_order } from "./word_order";

describe("word_order", () => {
  // Words in typed order; `visual` lists them from the left of the line.
  it.each([
    ["Latin", ["never", "give", "up."], "ltr", [0, 1, 2]],
    ["Hebrew", ["שלום", "לכל", "העולם"], "rtl", [2, 1, 0]],
    ["Arabic", ["مرحبا", "بكم", "جميعا"], "rtl", [2, 1, 0]],
    ["Persian", ["سلام", "دوست", "من"], "rtl", [2, 1, 0]],
    ["Urdu", ["آپ", "کیسے", "ہیں"], "rtl", [2, 1, 0]],
    // A Latin name and a number inside a right-to-left line keep their own left-to-right run.
    ["Arabic with a Latin run and digits", ["اشترى", "iPhone", "15", "اليوم"], "rtl", [3, 1, 2, 0]],
    ["Arabic with one Latin word", ["زار", "Paris", "أمس"], "rtl", [2, 1, 0]],
    ["Latin with two Arabic words", ["say", "مرحبا", "بكم", "now"], "ltr", [0, 2, 1, 3]],
    ["Hindi", ["नमस्ते", "दुनिया"], "ltr", [0, 1]],
    ["Thai", ["สวัสดี", "ชาวโลก"], "ltr", [0, 1]],
    // Direction from the first strong letter: digits and punctuation before it do not count.
    ["digits first, then Hebrew", ["2024", "שנה", "טובה"], "rtl", [2, 1, 0]],
    ["punctuation first, then Latin", ["«", "hello", "שלום"], "ltr", [0, 1, 2]],
    ["no strong letter", ["12", "34"], "ltr", [0, 1]],
    ["one word", ["שלום"], "rtl", [0]],
  ])("%s", (_name, texts, direction, visual) => {
    expect(word_order(texts)).toEqual({ direction, visual });
  });

  it("keeps the order worked out for a phrase, not for each frame", () => {
    const phrase = { words: [{ text: "שלום", start: 0, end: 1 }], startMs: 0, endMs: 1000 };
    expect(phrase_word_order(phrase)).toBe(phrase_word_order(phrase));
    // New words (an edit) are ordered again.
    const edited = { ...phrase, words: [...phrase.words, { text: "עולם", start: 1, end: 2 }] };
    expect(phrase_word_order(edited).visual).toEqual([1, 0]);
  });
});
