import { expect, test } from "vitest";
import { seek_key_target } from "./Controls";

// A 6 s clip at 30 fps: frames 0 to 179, the scrubber at frame 90.
test.each([
  ["ArrowRight", 120],
  ["ArrowUp", 120],
  ["ArrowLeft", 60],
  ["ArrowDown", 60],
  ["PageUp", 179],
  ["PageDown", 0],
  ["Home", 0],
  ["End", 179],
  ["a", null],
  ["Enter", null],
])("%s moves the scrubber from frame 90 to %s", (key, target) => {
  expect(seek_key_target(key, 90, 179, 30)).toBe(target);
});

test("an arrow near an end stops at it", () => {
  expect(seek_key_target("ArrowLeft", 10, 179, 30)).toBe(0);
  expect(seek_key_target("ArrowRight", 170, 179, 30)).toBe(179);
});
