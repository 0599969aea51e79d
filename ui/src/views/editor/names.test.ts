import { base_name, file_name, format_duration } from "./names";

test.each([
  ["/v/talk.final.mov", "talk.final"],
  ["/v/.mov", ""],
  ["/v/plain", "plain"],
  ["/v/dir.d/clip one.MP4", "clip one"],
  ["/v/trailing.", "trailing."],
])("base_name(%j) is %j", (path, name) => {
  expect(base_name(path)).toBe(name);
});

test("file_name keeps the extension", () => {
  expect(file_name("/a/b/talk.final.srt")).toBe("talk.final.srt");
});

test.each([
  [90.5, "1:31"],
  [3725, "62:05"],
  [0.4, "0:00"],
  [59.5, "1:00"],
  [600, "10:00"],
])("format_duration(%d) is %s", (s, text) => {
  expect(format_duration(s)).toBe(text);
});
