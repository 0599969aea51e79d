// Word state at a moment, and the damped-spring easing behind the word pop and the
// phrase entrance.

import { type CaptionStyle, emphasised_weight, is_emphasised } from "./style";
import { type Word, to_ms } from "./timing";

export interface SpringConfig {
  mass?: number;
  stiffness?: number;
  damping?: number;
}

export const WORD_POP_SPRING = { mass: 1, stiffness: 200, damping: 12 } as const;
export const WORD_POP_FRAMES = 10;
export const PHRASE_ENTRANCE_SPRING = { mass: 1, stiffness: 100, damping: 200 } as const;
export const PHRASE_ENTRANCE_FRAMES = 6;

// The frame rate of the preview, of the editor's seeking and of the exact export's word pop.
export const CAPTION_FPS = 30;
const MAX_STEP_MS = 64;
const SETTLE_THRESHOLD = 0.005;
const SETTLE_FRAMES = 20;
const MEMO_LIMIT = 20000;

interface SpringState {
  x: number;
  v: number;
  time: number;
}

function advance(state: SpringState, to: number, mass: number, stiffness: number, damping: number): void {
  const tau = Math.min(to - state.time, MAX_STEP_MS) / 1000;
  state.time = to;
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  const w0 = Math.sqrt(stiffness / mass);
  const d = 1 - state.x;
  const s = -state.v;
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    const a = Math.exp(-zeta * w0 * tau);
    const m = a * ((Math.sin(wd * tau) * (s + zeta * w0 * d)) / wd + d * Math.cos(wd * tau));
    state.x = 1 - m;
    state.v = zeta * w0 * m - a * (Math.cos(wd * tau) * (s + zeta * w0 * d) - wd * d * Math.sin(wd * tau));
  } else {
    const b = Math.exp(-w0 * tau);
    state.x = 1 - b * (d + (s + w0 * d) * tau);
    state.v = b * (s * (tau * w0 - 1) + tau * d * w0 * w0);
  }
}

// Memo caches, emptied when they grow past a bound (fractional frames of a long run).
const rawMemo = new Map<string, number>();
const naturalMemo = new Map<string, number>();

function remember(memo: Map<string, number>, key: string, value: number): number {
  if (memo.size >= MEMO_LIMIT) memo.clear();
  memo.set(key, value);
  return value;
}

function raw_value(frame: number, fps: number, mass: number, stiffness: number, damping: number): number {
  const key = `${frame}|${fps}|${mass}|${stiffness}|${damping}`;
  const known = rawMemo.get(key);
  if (known !== undefined) return known;
  const f = Math.max(0, frame);
  const n = Math.floor(f);
  const state: SpringState = { x: 0, v: 0, time: 0 };
  for (let k = 0; k < n; k++) advance(state, (1000 * k) / fps, mass, stiffness, damping);
  advance(state, (1000 * f) / fps, mass, stiffness, damping);
  return remember(rawMemo, key, state.x);
}

function natural_duration(fps: number, mass: number, stiffness: number, damping: number): number {
  const key = `${fps}|${mass}|${stiffness}|${damping}|${SETTLE_THRESHOLD}`;
  const known = naturalMemo.get(key);
  if (known !== undefined) return known;
  const off = (u: number) => Math.abs(raw_value(u, fps, mass, stiffness, damping) - 1) >= SETTLE_THRESHOLD;
  let u = 0;
  while (off(u)) u += 1;
  let n = u;
  let count = 0;
  while (count < SETTLE_FRAMES) {
    u += 1;
    if (off(u)) {
      n = u + 1;
      count = 0;
    }
    count += 1;
  }
  return remember(naturalMemo, key, n);
}

export function spring_natural_duration(fps: number, config: SpringConfig): number {
  const { mass = 1, stiffness = 100, damping = 10 } = config;
  return natural_duration(fps, mass, stiffness, damping);
}

// The eased value at `frame`: 0 at rest, overshooting on the way, exactly 1 after `duration`
// frames when one is given (the natural motion is then compressed into that many frames).
export function spring_progress(frame: number, fps: number, config: SpringConfig, duration?: number): number {
  const { mass = 1, stiffness = 100, damping = 10 } = config;
  if (!Number.isFinite(frame)) throw new Error(`spring frame must be a finite number, got ${frame}`);
  if (!Number.isFinite(fps) || fps <= 0) throw new Error(`spring fps must be a positive number, got ${fps}`);
  if (!(damping > 0)) throw new Error(`spring damping must be above 0, got ${damping}`);
  if (duration === undefined) return raw_value(frame, fps, mass, stiffness, damping);
  if (!Number.isFinite(duration) || duration <= 0) {
    throw new Error(`spring duration must be a positive number, got ${duration}`);
  }
  if (frame > duration) return 1;
  const natural = natural_duration(fps, mass, stiffness, damping);
  return raw_value(frame / (duration / natural), fps, mass, stiffness, damping);
}

export interface WordRenderState {
  spoken: boolean;
  active: boolean;
  emphasised: boolean;
  colour: string;
  weight: number;
  text: string;
  pop: number;
  scale: number;
}

export function word_spoken(word: Word, t: number): boolean {
  return t >= to_ms(word.start);
}

// The end is inclusive.
export function word_active(word: Word, t: number): boolean {
  return to_ms(word.start) <= t && t <= to_ms(word.end);
}

// The preview counts the pop in its own frames (`popFrame`); the exact export from the time.
export function word_render_state(word: Word, style: CaptionStyle, t: number, popFrame?: number): WordRenderState {
  const spoken = word_spoken(word, t);
  const active = word_active(word, t);
  const emphasised = is_emphasised(word.text, style);
  const popping = active && style.wordPop;
  const frame = popFrame ?? ((t - to_ms(word.start)) / 1000) * CAPTION_FPS;
  const pop = popping ? spring_progress(frame, CAPTION_FPS, WORD_POP_SPRING, WORD_POP_FRAMES) : 0;
  return {
    spoken,
    active,
    emphasised,
    colour: spoken ? style.accentColor : style.baseColor,
    weight: emphasised ? emphasised_weight(style) : style.fontWeight,
    text: style.uppercase ? word.text.toUpperCase() : word.text,
    pop,
    scale: 1 + (popping ? 0.12 * pop : 0) + (emphasised ? 0.08 : 0),
  };
}
