import { format_duration } from "./duration";

test.each([
  [90.5, "1:31"],
  [3725, "62:05"],
  [0.4, "0:00"],
  [59.5, "1:00"],
  [600, "10:00"],
])("format_duration(%d) is %s", (s, text) => {
  expect(format_duration(s)).toBe(text);
});
