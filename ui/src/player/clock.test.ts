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

function fake_media(duration: number): ClockMedia & { plays: number } {
  return {
    currentTime: 0,
    duration,
    paused: true,
    ended: false,
    plays: 0,
    play() {
      this.plays++;
      (this as { paused: boolean }).paused = false;
      (this as { ended: boolean }).ended = false;
    },
    pause() {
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
