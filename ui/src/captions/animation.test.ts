import { describe, expect, it } from "vitest";
import {
  PHRASE_ENTRANCE_SPRING,
  WORD_POP_SPRING,
  spring_natural_duration,
  spring_progress,
  word_render_state,
} from "./animation";
import { DEFAULT_CAPTION_STYLE } from "./style";

const pop = (f: number) => spring_progress(f, 30, WORD_POP_SPRING, 10);
const entrance = (f: number) => spring_progress(f, 30, PHRASE_ENTRANCE_SPRING, 6);

describe("spring_progress", () => {
  it("gives the pop values for frames 0 to 10, then exactly 1", () => {
    const expected = [0, 0.4861, 1.0817, 1.2248, 1.09, 0.9681, 0.9513, 0.9855, 1.0095, 1.0102, 1.002];
    expected.forEach((v, f) => expect(pop(f)).toBeCloseTo(v, 4));
    expect(pop(10.0001)).toBe(1);
    expect(pop(50)).toBe(1);
  });

  it("gives the entrance values for frames 0 to 6, then exactly 1", () => {
    const expected = [0, 0.3653, 0.7239, 0.8954, 0.9632, 0.9876, 0.9959];
    expected.forEach((v, f) => expect(entrance(f)).toBeCloseTo(v, 4));
    expect(entrance(6.01)).toBe(1);
    expect(entrance(1.5)).toBeCloseTo(0.571, 4);
    expect(entrance(-1)).toBe(0);
  });

  it("caps the last step at 64 ms", () => {
    expect(pop(1.13)).toBeCloseTo(0.5746, 4);
    expect(pop(0.5)).toBeCloseTo(0.1543, 4);
    expect(pop(2.5)).toBeCloseTo(1.2086, 4);
  });

  it("has the natural durations 26 and 23 at 30 fps", () => {
    expect(spring_natural_duration(30, WORD_POP_SPRING)).toBe(26);
    expect(spring_natural_duration(30, PHRASE_ENTRANCE_SPRING)).toBe(23);
  });

  it("matches the closed form without a duration, and takes the default configuration", () => {
    const t = 4 / 30;
    const zeta = 12 / (2 * Math.sqrt(200));
    const w0 = Math.sqrt(200);
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    const closed = 1 - Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
    expect(spring_progress(4, 30, WORD_POP_SPRING)).toBeCloseTo(closed, 12);
    expect(spring_progress(4, 30, {})).toBe(spring_progress(4, 30, { mass: 1, stiffness: 100, damping: 10 }));
  });

  it.each([
    [NaN, 30, {}, undefined],
    [1, 0, {}, undefined],
    [1, Infinity, {}, undefined],
    [1, 30, { damping: 0 }, undefined],
    [1, 30, {}, 0],
    [1, 30, {}, NaN],
  ])("refuses frame %s fps %s config %j duration %s", (frame, fps, config, duration) => {
    expect(() => spring_progress(frame, fps, config, duration)).toThrow();
  });
});

describe("word_render_state", () => {
  const word = { text: "never!", start: 1, end: 2 };

  it("is spoken and active from start to end inclusive", () => {
    expect(word_render_state(word, DEFAULT_CAPTION_STYLE, 999)).toMatchObject({
      spoken: false,
      active: false,
      colour: "#ffffff",
      pop: 0,
      scale: 1,
      text: "NEVER!",
    });
    expect(word_render_state(word, DEFAULT_CAPTION_STYLE, 1000)).toMatchObject({
      spoken: true,
      active: true,
      colour: "#ffe14d",
      pop: 0,
      scale: 1,
    });
    expect(word_render_state(word, DEFAULT_CAPTION_STYLE, 2000).active).toBe(true);
    expect(word_render_state(word, DEFAULT_CAPTION_STYLE, 2001)).toMatchObject({
      spoken: true,
      active: false,
      scale: 1,
    });
  });

  it("pops while active and rests at 1.12 (1.20 emphasised)", () => {
    const s = word_render_state(word, DEFAULT_CAPTION_STYLE, 1100);
    expect(s.pop).toBeCloseTo(1.2248, 4);
    expect(s.scale).toBeCloseTo(1 + 0.12 * 1.2248, 4);
    expect(word_render_state(word, DEFAULT_CAPTION_STYLE, 1500).scale).toBeCloseTo(1.12, 12);
    const emph = { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["never"] };
    expect(word_render_state(word, emph, 1500)).toMatchObject({ emphasised: true, weight: 950 });
    expect(word_render_state(word, emph, 1500).scale).toBeCloseTo(1.2, 12);
    expect(word_render_state(word, emph, 1000).scale).toBeCloseTo(1.08, 12);
    expect(word_render_state(word, emph, 2500).scale).toBeCloseTo(1.08, 12);
  });

  it("without the pop only emphasis scales, and the colour still changes", () => {
    const off = { ...DEFAULT_CAPTION_STYLE, wordPop: false, uppercase: false };
    expect(word_render_state(word, off, 1100)).toMatchObject({ pop: 0, scale: 1, colour: "#ffe14d", text: "never!" });
  });
});
