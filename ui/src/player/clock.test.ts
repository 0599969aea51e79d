import { describe, expect, it } from "vitest";
import { type ClockMedia, FrameClock } from "./clock";
import { clamped_linear } from "./interpolate";

// A scheduler whose time moves only when the test says so; each step runs one tick.
function manual_scheduler() {
  let now = 0;
  let pending: (() => void) | null = null;
  return {
    scheduler: {
      now: () => now,
      request: (fn: () => void) => {
        pending = fn;
        return () => void (pending = null);
      },
    },
    advance(ms: number) {
      now += ms;
      const fn = pending;
      pending = null;
      fn?.();
    },
  };
}

type FakeMedia = ClockMedia & { plays: number; pauses: number; seeks: number[] };

// A loaded video element; setting its time is a seek that lands at once unless the test
// marks it seeking.
function fake_media(duration: number): FakeMedia {
  let time = 0;
  return {
    get currentTime() {
      return time;
    },
    set currentTime(t: number) {
      time = t;
      this.seeks.push(t);
    },
    duration,
    paused: true,
    ended: false,
    readyState: 4,
    seeking: false,
    error: null,
    plays: 0,
    pauses: 0,
    seeks: [],
    play() {
      this.plays++;
      (this as { paused: boolean }).paused = false;
      (this as { ended: boolean }).ended = false;
    },
    pause() {
      this.pauses++;
      (this as { paused: boolean }).paused = true;
    },
  };
}

function clock_with(durationInFrames: number, loop: boolean) {
  const time = manual_scheduler();
  const clock = new FrameClock(time.scheduler);
  clock.configure({ fps: 30, durationInFrames, loop });
  const frames: number[] = [];
  clock.events.addEventListener("frameupdate", (e) => frames.push((e as CustomEvent<{ frame: number }>).detail.frame));
  return { clock, time, frames };
}

describe("frame clock without a video", () => {
  it("counts 30 frames a second and reports each new frame once", () => {
    const { clock, time, frames } = clock_with(300, false);
    clock.play();
    for (let i = 0; i < 80; i++) time.advance(12.5);
    expect(clock.getFrame()).toBe(30);
    expect(frames).toEqual(Array.from({ length: 30 }, (_, i) => i + 1));
  });

  it("loops to frame 0 and plays on; without looping it stops on the last frame", () => {
    const looping = clock_with(10, true);
    looping.clock.play();
    looping.time.advance(400);
    expect(looping.clock.getFrame()).toBe(0);
    expect(looping.clock.isPlaying()).toBe(true);
    looping.time.advance(100);
    expect(looping.clock.getFrame()).toBe(3);

    const once = clock_with(10, false);
    once.clock.play();
    once.time.advance(400);
    expect(once.clock.getFrame()).toBe(9);
    expect(once.clock.isPlaying()).toBe(false);
  });

  it("seeks within the composition, clamped, and plays on from there", () => {
    const { clock, time, frames } = clock_with(100, false);
    clock.seek(40);
    clock.seek(500);
    clock.seek(-3);
    expect(frames).toEqual([40, 99, 0]);
    clock.seek(50);
    clock.play();
    time.advance(100);
    expect(clock.getFrame()).toBe(53);
  });

  it("remembers the frame it last jumped to: a seek, a loop, a start again from the end", () => {
    const { clock, time } = clock_with(20, true);
    let heard = 0;
    clock.subscribe(() => heard++);
    expect(clock.getJumpedFrame()).toBe(0);
    clock.seek(12);
    clock.play();
    time.advance(100);
    // Playing on is no jump.
    expect([clock.getFrame(), clock.getJumpedFrame()]).toEqual([15, 12]);
    time.advance(200);
    expect([clock.getFrame(), clock.getJumpedFrame()]).toEqual([0, 0]);
    time.advance(100);
    clock.pause();
    // A seek to the frame it stands on is a jump all the same, and is heard.
    heard = 0;
    clock.seek(3);
    expect([clock.getFrame(), clock.getJumpedFrame(), heard]).toEqual([3, 3, 1]);

    const once = clock_with(10, false);
    once.clock.seek(4);
    once.clock.play();
    once.time.advance(400);
    expect([once.clock.getFrame(), once.clock.getJumpedFrame()]).toEqual([9, 4]);
    once.clock.play();
    expect([once.clock.getFrame(), once.clock.getJumpedFrame()]).toEqual([0, 0]);
  });

  it("keeps its frame inside a composition that gets shorter", () => {
    const { clock } = clock_with(100, false);
    clock.seek(80);
    clock.configure({ fps: 30, durationInFrames: 20, loop: false });
    expect(clock.getFrame()).toBe(19);
  });
});

describe("frame clock with a video", () => {
  it("reads its frame from the playing video and seeks it to the middle of a frame", () => {
    const { clock, time } = clock_with(300, true);
    const media = fake_media(10);
    clock.attach(media);
    clock.seek(45);
    expect(media.currentTime).toBeCloseTo(45.5 / 30, 10);
    clock.play();
    expect(media.plays).toBe(1);
    media.currentTime = 2.0;
    time.advance(16);
    expect(clock.getFrame()).toBe(60);
    clock.pause();
    expect(media.paused).toBe(true);
  });

  it("runs on past the end of a shorter video, then loops and restarts it", () => {
    const { clock, time } = clock_with(38, true); // a 1-second video plus 250 ms
    const media = fake_media(1);
    clock.attach(media);
    clock.play();
    media.currentTime = 0.99;
    time.advance(16);
    expect(clock.getFrame()).toBe(29);
    Object.assign(media, { ended: true, paused: true, currentTime: 1 });
    time.advance(200);
    expect(clock.getFrame()).toBe(35);
    time.advance(100);
    expect(clock.getFrame()).toBe(0);
    expect(media.currentTime).toBeCloseTo(0.5 / 30, 10);
    expect(media.plays).toBe(2);
  });

  it("holds a seek and a play asked before the video loads, then seeks first and plays once it lands", () => {
    const { clock, time } = clock_with(300, false);
    const media = Object.assign(fake_media(NaN), { readyState: 0 });
    clock.attach(media);
    clock.seek(45);
    clock.play();
    time.advance(500);
    expect(media.seeks).toEqual([]);
    expect(media.plays).toBe(0);
    expect(clock.getFrame()).toBe(45);
    // Metadata: the seek goes out; with no data yet, the play waits for it to land.
    Object.assign(media, { readyState: 1, duration: 10, seeking: true });
    clock.attach(media);
    expect(media.seeks).toEqual([45.5 / 30]);
    expect(media.plays).toBe(0);
    time.advance(300);
    expect(clock.getFrame()).toBe(45);
    Object.assign(media, { readyState: 4, seeking: false });
    clock.attach(media);
    expect(media.plays).toBe(1);
    expect(media.seeks).toHaveLength(1);
  });

  it("once the video has played, a seek and a play go together (a seek from its end lands only then)", () => {
    const { clock, time } = clock_with(38, true);
    const media = fake_media(1);
    clock.attach(media);
    clock.play();
    media.currentTime = 0.5;
    time.advance(16);
    Object.assign(media, { ended: true, paused: true, currentTime: 1, readyState: 2 });
    // From here a seek does not land by itself.
    const { get, set } = Object.getOwnPropertyDescriptor(media, "currentTime")!;
    Object.defineProperty(media, "currentTime", {
      get,
      set(t: number) {
        set!.call(media, t);
        Object.assign(media, { seeking: true, ended: false });
      },
    });
    for (let i = 0; i < 50; i++) time.advance(20);
    expect(media.seeking).toBe(true);
    expect(clock.getFrame()).toBe(0);
    expect(media.plays).toBe(2);
  });

  it("sets a video going again when its time stands still while it plays", () => {
    const { clock, time } = clock_with(300, false);
    const media = fake_media(10);
    clock.attach(media);
    clock.play();
    expect(media.plays).toBe(1);
    media.currentTime = 0.5;
    time.advance(16);
    expect(clock.getFrame()).toBe(15);
    for (let i = 0; i < 40; i++) time.advance(20);
    expect(media.pauses).toBe(0);
    for (let i = 0; i < 15; i++) time.advance(20);
    expect(media.pauses).toBe(1);
    expect(media.seeks.at(-1)).toBeCloseTo(15.5 / 30, 10);
    expect(media.plays).toBe(2);
    expect(clock.isPlaying()).toBe(true);
    // A time that moves is left alone.
    for (let i = 0; i < 100; i++) {
      media.currentTime += 0.02;
      time.advance(20);
    }
    expect(media.pauses).toBe(1);
  });

  it("goes on playing when a play is cut short by a pause", async () => {
    const { clock } = clock_with(300, false);
    const media = fake_media(10);
    media.play = () => Promise.reject(Object.assign(new Error("interrupted"), { name: "AbortError" }));
    clock.attach(media);
    clock.play();
    await Promise.resolve();
    await Promise.resolve();
    expect(clock.isPlaying()).toBe(true);
  });

  it("stops when the video refuses to play", async () => {
    const { clock } = clock_with(300, false);
    const media = fake_media(10);
    media.play = () => Promise.reject(new Error("not allowed"));
    clock.attach(media);
    clock.play();
    await Promise.resolve();
    await Promise.resolve();
    expect(clock.isPlaying()).toBe(false);
  });
});

describe("clamped_linear", () => {
  it.each([
    [0, [0, 10], [0, 1], 0],
    [5, [0, 10], [0, 1], 0.5],
    [12, [0, 10], [0, 1], 1],
    [-1, [0, 10], [0, 1], 0],
    [3, [2, 2], [0, 1], 0],
    [5, [0, 10], [100, 0], 50],
  ] as const)("maps %s from %j onto %j as %s", (value, input, output, expected) => {
    expect(clamped_linear(value, input, output)).toBe(expected);
  });
});
